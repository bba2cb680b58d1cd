#pragma once
// The film sizes the composer offers and the output raster a film page
// becomes (8 pixels per millimetre).
#include <cstdint>
#include <string>
#include <vector>

namespace korva {

// Units of a film size.
enum : int32_t { UNITA_INCH = 0, UNITA_CM = 1, UNITA_TENTH_INCH = 2, UNITA_MM = 3 };

// SizeX x SizeY is the portrait page in units Unita.
struct TRecSizeFilm {
    int32_t SizeId = 0;
    int32_t SizeX = 0;
    int32_t SizeY = 0;
    int32_t Unita = UNITA_INCH;
    std::string SizeNome;   // the name shown
    std::string SizeDicom;  // DICOM Film Size ID
};

// The table, in the order the size choice lists it.
const std::vector<TRecSizeFilm>& FilmSizeTable();
// The entry with that id, nullptr when none.
const TRecSizeFilm* FindFilmSize(int32_t sizeId);
const TRecSizeFilm* FindFilmSizeByName(const std::string& nome);

constexpr int32_t PixelsPerMM = 8;

// Millimetres of a length in a unit (unknown units count as millimetres).
double UnitsToMM(int32_t size, int32_t unita);
// Output pixels of one side: inches round(size x 25.4 x 8), centimetres
// size x 80, tenths of an inch round(size x 2.54 x 8), millimetres size x 8.
int32_t UnitsToPixels(int32_t size, int32_t unita);

} // namespace korva
