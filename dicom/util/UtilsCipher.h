#pragma once
// The system's own symmetric block cipher: 8-byte blocks, a 16-byte key, 16
// Feistel rounds. The archive settings keep passwords with it. Its tables are
// constants of this system; text enciphered with other tables does not
// decipher here.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korva {

// Substitution in the key schedule, the round input and the chain's second half.
extern const std::array<uint8_t, 256> CipherSubst1;
// Substitution in the chain's first half and the mixing into the left half.
extern const std::array<uint8_t, 256> CipherSubst2;
// First of the four key bytes each encipher round rewrites and uses.
extern const std::array<uint8_t, 16> CipherRoundOffsets;
// The same offsets in decipher order.
extern const std::array<uint8_t, 16> CipherDecRoundOffsets;
// Right-half positions whose transformed bytes are mixed into the left half.
extern const std::array<uint8_t, 4> CipherIndexTable;

// Enciphers one block in place; the key is left unchanged.
void EncipherBlock(const uint8_t key[16], uint8_t block[8]);
// The inverse of EncipherBlock with the same key.
void DecipherBlock(const uint8_t key[16], uint8_t block[8]);

// Pads s with fill to a multiple of 8 bytes and enciphers it block by block.
// Raises EKorva("Key non è di 16 bytes") unless key has 16 bytes.
void EncryptStr(std::string& s, std::string_view key, uint8_t fill);
// Deciphers s block by block; the fill bytes stay. Raises the key message, or
// EKorva("Str da decriptare non ha una lunghezza multipla di 8 bytes").
void DecryptStr(std::string& s, std::string_view key);

} // namespace korva
