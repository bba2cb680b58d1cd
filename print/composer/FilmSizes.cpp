/*
 * Holds the fixed table of film sizes with their shown and DICOM names, finds entries by id or by
 * shown name, and converts one side from its unit to millimetres or to output pixels at
 * PixelsPerMM.
 */
#include "print/composer/FilmSizes.h"

#include <cmath>

namespace korva {

const std::vector<TRecSizeFilm>& FilmSizeTable() {
    // Built once on first use; pointers the lookups return point into it and stay valid.
    static const std::vector<TRecSizeFilm> table = {
        {1, 10, 12, UNITA_INCH, "10INX12IN", "10INX12IN"},
        {2, 10, 14, UNITA_INCH, "10INX14IN", "10INX14IN"},
        {3, 11, 14, UNITA_INCH, "11INX14IN", "11INX14IN"},
        {4, 11, 17, UNITA_INCH, "11INX17IN", "11INX17IN"},
        {5, 14, 14, UNITA_INCH, "14INX14IN", "14INX14IN"},
        {6, 14, 17, UNITA_INCH, "14INX17IN", "14INX17IN"},
        {7, 24, 24, UNITA_CM, "24CMX24CM", "24CMX24CM"},
        {8, 24, 30, UNITA_CM, "24CMX30CM", "24CMX30CM"},
        {9, 85, 110, UNITA_TENTH_INCH, "8.5INX11IN", "8_5INX11IN"},
        {10, 8, 10, UNITA_INCH, "8INX10IN", "8INX10IN"},
        {11, 297, 420, UNITA_MM, "A3", "A3"},
        {12, 210, 297, UNITA_MM, "A4", "A4"},
    };
    return table;
}

const TRecSizeFilm* FindFilmSize(int32_t sizeId) {
    for (const auto& s : FilmSizeTable())
        if (s.SizeId == sizeId) return &s;
    return nullptr;
}

const TRecSizeFilm* FindFilmSizeByName(const std::string& nome) {
    for (const auto& s : FilmSizeTable())
        if (s.SizeNome == nome) return &s;
    return nullptr;
}

double UnitsToMM(int32_t size, int32_t unita) {
    switch (unita) {
    case UNITA_INCH: return size * 25.4;
    case UNITA_CM: return size * 10.0;
    case UNITA_TENTH_INCH: return size * 2.54;
    // Millimetres and unknown units pass through unchanged.
    default: return size;
    }
}

int32_t UnitsToPixels(int32_t size, int32_t unita) {
    switch (unita) {
    // Centimetres and millimetres stay exact integers; the rest round: 14 inches is 355.6 mm,
    // 2844.8 pixels, so 2845.
    case UNITA_CM: return size * 80;
    case UNITA_MM: return size * PixelsPerMM;
    default: return static_cast<int32_t>(std::nearbyint(UnitsToMM(size, unita) * PixelsPerMM));
    }
}

} // namespace korva
