#pragma once
// A DICOM print job as the print-management service classes see it: a film
// session (Basic Film Session) owns films (Basic Film Box), which own image
// boxes (Basic Grayscale or Color Image Box) holding one pixel map each.
// Print sends the whole job over an open association with N-CREATE, N-SET and
// N-ACTION; Save and Load keep a job in a folder.
//
// Statuses: a warning (0001, 0107, 0116, Bxxx) counts as done and is kept in
// the session's Warnings(); any other non-zero status raises the operation's
// "Error on ..." message followed by the status and its meaning. A print
// context the printer rejected raises ColourRefused or GreyscaleRefused
// before anything is sent. Nothing is retried, so every box and film is sent
// exactly once. An empty image box is not set: the printer fills it with the
// film's Empty Image Density (never a 0 x 0 image, which printers refuse).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/mappa.h"
#include "print/dicomprint/PrintDicomprintMessages.h"

namespace korva {

class TAssociateSCU;
class TDataset;
class TPrintFilm;
class TPrintSession;

constexpr char UID_BasicFilmSession[] = "1.2.840.10008.5.1.1.1";
constexpr char UID_BasicFilmBox[] = "1.2.840.10008.5.1.1.2";

// Magnification of a film; other values send no Magnification Type.
enum : int32_t { MAGNIFY_NONE = 0, MAGNIFY_REPLICATE = 1, MAGNIFY_BILINEAR = 2, MAGNIFY_CUBIC = 3 };

// Bounds of a job read back from a folder.
constexpr int32_t MaxJobFilms = 1000;
constexpr int32_t MaxFilmRowsCols = 64;

class TPrintBox {
public:
    explicit TPrintBox(TPrintFilm* film) : FFilm(film) {}

    // Empties the pixel map and both UIDs.
    void Clear();
    void CopyTo(TPrintBox& dest) const;
    TMappa& Bitmap() { return FBitmap; }
    const TMappa& Bitmap() const { return FBitmap; }
    bool IsEmpty() const { return FBitmap.Width() <= 0 || FBitmap.Height() <= 0; }
    TPrintFilm* Film() const { return FFilm; }

    void Print(TAssociateSCU& scu);
    // name + ".dat" (the UIDs) and name + ".bmp" (the pixel map).
    void Save(const std::filesystem::path& pathName) const;
    void Load(const std::filesystem::path& pathName);

    std::string ClassUID, InstanceUID;

private:
    bool SendPixels(TAssociateSCU& scu, TDataset& ds, const uint8_t* pixels, size_t padded);

    TPrintFilm* FFilm;
    TMappa FBitmap{TMappaBuild::Print};
};

class TPrintFilm {
public:
    explicit TPrintFilm(TPrintSession* session) : FSession(session) { Clear(); }

    void Clear();
    void SetStandard(uint16_t ARows, uint16_t ACols);
    // "STANDARD\<columns>,<rows>".
    std::string Format() const;
    bool IsEmpty() const;
    TPrintBox* FindFirstBoxEmpty();
    int CountBoxes() const { return static_cast<int>(FBoxes.size()); }
    TPrintBox& Box(int i) { return *FBoxes[static_cast<size_t>(i)]; }
    int IndexOfBox(const TPrintBox* box) const;
    uint16_t Rows() const { return FRows; }
    uint16_t Cols() const { return FCols; }
    TPrintSession* Session() const { return FSession; }

    void Print(TAssociateSCU& scu);
    void Save(const std::filesystem::path& pathDir) const;
    void Load(const std::filesystem::path& pathDir);

    std::string InstanceUID;
    std::string sizeID;
    bool isVertical = true;
    int32_t Magnification = MAGNIFY_BILINEAR;
    std::string ImageEmptyDensity, BorderDensity;
    bool IsTrim = false;
    uint16_t minDensity = 0xFFFF, maxDensity = 0xFFFF;

private:
    TPrintSession* FSession;
    std::vector<std::unique_ptr<TPrintBox>> FBoxes;
    uint16_t FRows = 1, FCols = 1;
};

class TPrintSession {
public:
    TPrintSession() { Clear(); }

    void Clear();
    int CountFilms() const { return static_cast<int>(FFilms.size()); }
    void SetCountFilms(int n);
    TPrintFilm& Film(int i) { return *FFilms[static_cast<size_t>(i)]; }
    int FindIdxFilm(const TPrintFilm* film) const;
    void SetIsVertical(bool value);
    void SetSizeID(const std::string& value);
    void SetStandard(uint16_t ARows, uint16_t ACols);
    bool IsEmpty() const;
    TPrintBox* FindFirstBoxEmpty();

    void Print(TAssociateSCU& scu);
    void Save(const std::filesystem::path& pathDir) const;
    void Load(const std::filesystem::path& pathDir);

    // The print contexts: colour or greyscale print management meta class.
    const char* MetaClass() const;
    // Warnings of the last Print, one text per operation that warned.
    const std::vector<std::string>& Warnings() const { return FWarnings; }
    // The outcome of the operation scu has just run: done records a warning status
    // ("Warning 0xB605 on N_Set Box (meaning)"); not done raises error + ": 0xC000 (meaning)"
    // followed by sent, the values the user chose that the printer may have refused.
    void Outcome(bool done, const TAssociateSCU& scu, const char* error, const char* operation,
                 const std::string& sent = {});

    bool IsColor = false;
    int32_t NumCopie = 1;
    std::string SessionLabel, InstanceUid, MediumType, FilmDestination;

private:
    std::vector<std::unique_ptr<TPrintFilm>> FFilms;
    std::vector<std::string> FWarnings;
};

} // namespace korva
