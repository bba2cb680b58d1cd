#pragma once
// TFileDicom: a DICOM file in the Part 10 layout (optional preamble and "DICM",
// file meta information in explicit VR little endian, the data set in the
// file's transfer syntax), or a bare data set.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dicom/Dataset.h"
#include "dicom/DicomMessages.h"

namespace korva {

// The data layer's texts that callers compare (dicom/DicomMessages.h).
inline constexpr const auto& MsgNotADataSet = msg::NotADataSet;
inline constexpr const auto& MsgUnexpectedEnd = msg::UnexpectedEnd;
inline constexpr const auto& MsgOfElement = msg::OfElement;
inline constexpr const auto& MsgSyntaxTestShort = msg::SyntaxTestShort;
inline constexpr const auto& MsgMetaElementRepeated = msg::MetaElementRepeated;

class TFileDicom {
public:
    TFileDicom();
    ~TFileDicom();
    TFileDicom(const TFileDicom&) = delete;
    TFileDicom& operator=(const TFileDicom&) = delete;

    void Clear();
    bool IsPreamble() const { return FHasPreamble; }
    void SetIsPreamble(bool present);
    uint8_t* PtrPreamble() { return FHasPreamble ? FPreamble.data() : nullptr; }
    TDataset& MetaFile() { return *FMetaFileDataset; }
    TDataset& Dataset() { return *FDataset; }

    void CopyFrom(TFileDicom& fdcm);
    std::unique_ptr<TFileDicom> CreateClone();
    // Exchanges the data set with the caller's (an empty one when the caller
    // holds none).
    void SwapDataset(std::unique_ptr<TDataset>& otherDataset);
    void DownLoadValue();
    void UploadValue(int32_t LimitLen);
    void Unlink();

    static bool IsPresentPreamble(TStream& stream);
    static bool GetPreamble(TStream& stream, uint8_t* APtrPreamble);
    static void GetMetafile(TStream& stream, TDataset& MetaFileDataset);
    static void SkipPreambleMetafile(TStream& stream);
    static uint8_t TestCodeSyntax(TStream& stream);

    // Reads from the caller's stream, which the caller keeps open while
    // elements are linked to it (LimitLen >= LOAD_ALL_LINKED).
    void Read(TStream& stream, uint8_t codeSyntax, int32_t LimitLen);
    // Reads from a stream the file keeps alive while any element is linked to it.
    void Read(std::shared_ptr<TStream> stream, uint8_t codeSyntax, int32_t LimitLen);
    // Opens the file; with LimitLen >= LOAD_ALL_LINKED the file stays open (owned by this
    // object and its linked elements) so that lazy values load on first use.
    void Load(const std::filesystem::path& pathName, uint8_t codeSyntax, int32_t LimitLen);

    void Write(TStream& stream, uint8_t codeSyntax, bool LinkOnStream, bool SQLengthEsplicito,
               bool InsertLengthGroup, uint32_t lenDati);
    int64_t Save(const std::filesystem::path& pathName, uint8_t codeSyntax, bool SQLengthEsplicito,
                 bool InsertLengthGroup, uint32_t lenDati);

    void Log(TStream& stream, int32_t LimitLongValue);
    void Log(std::vector<std::string>& Linee, int32_t LimitLongValue);
    void LogToFile(const std::filesystem::path& pathName, int32_t LimitLongValue);

    // Where each record of the directory sequence (0004,1220) will stand, in
    // bytes from the file's first byte, when written with these arguments
    // (its offsets set or not): a record made in memory is linked by setting
    // offsets to its place.
    std::vector<int64_t> DirectoryRecordPlaces(uint8_t codeSyntax, bool SQLengthEsplicito, bool InsertLengthGroup,
                                               uint32_t lenDati);

    // The transfer syntax the data set can only travel under when it holds
    // fragments, which no uncompressed syntax carries: the meta information's
    // own (empty when it names none); nothing when it holds no fragments.
    std::optional<std::string> EncapsulatedSyntax();

    // Warnings about damaged but readable input met by the last Read or Load
    // (also written to the log of SetDicomReadLog).
    const std::vector<std::string>& ReadWarnings() const { return FReadWarnings; }

    // The stream that Load opened, while the file keeps it.
    const std::shared_ptr<TStream>& OwnedStream() const { return FStream; }

private:
    // The UID written as the data set's syntax, and the code it is written
    // in (given, or from the meta information's when 0); raises for what no
    // syntax holds.
    std::string SyntaxToWrite(uint8_t& codeSyntax, bool fragments);

    void ReadImpl(TStream& stream, const std::shared_ptr<TStream>& owner, uint8_t codeSyntax, int32_t LimitLen);

    // In place: a file read is one allocation fewer.
    std::array<uint8_t, 128> FPreamble{};
    bool FHasPreamble = false;
    std::unique_ptr<TDataset> FMetaFileDataset;
    std::unique_ptr<TDataset> FDataset;
    std::shared_ptr<TStream> FStream;
    std::vector<std::string> FReadWarnings;
    // Where the file began in the stream its items were read from: the
    // offsets between directory records count from there.
    int64_t FItemBase = 0;
};

} // namespace korva
