#pragma once
// The DICOMDIR of a medium: a reader that walks its directory records by the
// offsets they carry (the record sequence is never loaded whole), and the
// browser's study driver over it. Offsets are bytes from the file's first byte.
//
// A damaged directory fails with EKorva rather than looping or reading outside
// the file: every offset must lie inside the file and no cursor visits a record
// twice. Referenced files are found only inside the medium's folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dicom/Dataset.h"
#include "platform/error.h"
#include "platform/stream.h"

namespace korva {

class TListImage;

// A record offset at or beyond the end of the file: the file was cut short
// there (or the offset is damaged), and the records before it were read.
class EDicomDirBeyondEnd : public EKorva {
public:
    EDicomDirBeyondEnd(int64_t offset, int64_t fileSize);
    int64_t Offset() const { return FOffset; }
    int64_t FileSize() const { return FFileSize; }

private:
    int64_t FOffset, FFileSize;
};

// One study row of the browser (from its driver to the study grid and the
// note and report-text forms), and also the search filter.
struct TRecordStudy {
    std::string PatientId, Cognome, Nome, DataNascita, Sesso, Eta, DataStudio, OraStudio, StudyId,
        AccessionNumber, Modalities, Descrizione, RequestProcId, MedicoRefertante, nSerie, nInstance,
        StudyUID;
    int32_t IsNote = 0;
    int32_t IsReferto = 0;
    int32_t Index = -1;  // the driver's key of the row
    int32_t filtro_n_giorni = -1;
};
void ClearRecordStudy(TRecordStudy& r);

struct TRecordSerie {
    std::string Number, modality, descrizione, countImage;
    int32_t Index = 0;
};
using TArrayRecordSerie = std::vector<TRecordSerie>;

// Appends item to the backslash-separated list unless a piece equals it.
bool AddUniqueItem(std::string_view item, std::string& list);

// How far a study load has come, in percent (0..100); called on the caller's thread.
using TProgress = std::function<void(int32_t percent)>;

// How the browser lists studies and series, and loads one study.
class TBrowserDriver {
public:
    virtual ~TBrowserDriver() = default;
    // Starts a study query: the number of pages, negative on failure.
    virtual int32_t OpenQuery(const TRecordStudy& filtro, int32_t& page, int32_t nStudyForPage);
    virtual bool NextStudio(TRecordStudy& studio);
    virtual void CloseQuery() {}
    virtual void GetSerie(const std::string& StudyUID, int32_t Index, TArrayRecordSerie& listaSerie);
    // Fills the list, which the caller has emptied, with the study of a row
    // this driver listed: its Nominativo and every image and object record,
    // reporting progress. The study's UID as its source knows it (empty when
    // only its files will tell); nothing when the driver has nothing to load
    // (no file, no command), the list then staying empty. A failure raises the
    // source's error; what was inserted before it stays in the list. Base:
    // nothing.
    virtual std::optional<std::string> LoadStudy(TListImage& list, const TRecordStudy& study,
                                                 const TProgress& progress);
};

// One record read: its data set and the two offsets a walk takes from it.
struct TDirRecordRead {
    std::shared_ptr<TDataset> node;
    uint32_t next = 0, lower = 0;
};

// The record offsets one walk has visited. A walk steps from record to
// record thousands of times over lists it has read before: a set in one
// block, which takes an offset without allocating (it grows by doubling) and
// is emptied at once, however large (a slot holds an offset of the set's
// current round only).
class TOffsetSet {
public:
    // False when offset (not 0) was in the set already.
    bool insert(uint32_t offset);
    bool contains(uint32_t offset) const;
    void clear();

private:
    struct TSlot {
        uint32_t offset = 0, round = 0;
    };
    size_t Slot(uint32_t offset) const { return (offset * 0x9E3779B1u) & (FSlots.size() - 1); }
    std::vector<TSlot> FSlots;
    size_t FCount = 0;
    uint32_t FRound = 1;  // never 0, the round of a slot never taken
};

// What the cursors of one reader share: the number of records read, the
// records left out (each once), and the records read so far by their offset,
// so that lists several parents lead into (studies sharing their series) are
// read once, not once per parent. At most kMaxRecords are kept. The visited
// sets of cursors gone, emptied, are handed to the next cursors: the browser
// opens a cursor for every list it walks.
struct TDirRecords {
    static constexpr size_t kMaxRecords = 8192;
    uint64_t reads = 0;
    std::vector<std::string> warnings;
    // The first record cut by the end of the file (-1: none), and that
    // file's size: the records after the cut are not there to be listed.
    int64_t cutRecord = -1, cutFileSize = 0;
    std::unordered_map<int64_t, TDirRecordRead> read;
    std::shared_ptr<TDataset> none = std::make_shared<TDataset>();  // the node at the end of a level
    std::vector<TOffsetSet> spareVisited;
};

// Walks one level of directory records. Shares the reader's stream: cursor
// operations must not interleave with other reads of it.
class TCursorDir {
public:
    // shared, when given, is what this cursor and its sub-cursors share.
    TCursorDir(TStream& stream, uint8_t codeSyntax, uint8_t charSet, TDirRecords* shared = nullptr);
    TCursorDir(const TCursorDir&) = delete;
    TCursorDir& operator=(const TCursorDir&) = delete;
    // A cursor of a reader goes before its reader.
    ~TCursorDir();

    void First();
    void Next();
    bool Eof() const { return FCurr == 0; }
    bool IsSubLevel() const { return FSubLevel != 0; }
    std::unique_ptr<TCursorDir> NewSubCursor();
    int64_t GetPosition() const { return FCurr; }
    uint32_t NextOffset() const { return FNext; }
    uint32_t SubLevelOffset() const { return FSubLevel; }
    // Whether this walk has read the record at offset.
    bool Visited(uint32_t offset) const { return FVisited.contains(offset); }
    // Next, or the end when the next record is one of done that this walk
    // has not read: the rest of the level from there was walked already. One
    // this walk has read is a cycle, which Next reports.
    void NextOutside(const std::unordered_set<uint32_t>& done);
    // Reads the record at the stream's position. A record cut by the end of
    // the file keeps its elements that are whole, with a warning (one with
    // none ends the level before it).
    void ReadRecord();

    TDataset& Node() { return *FNode; }
    const std::string& Level() const { return FLevel; }

    // Opens the cursor on the level whose first record is at offset (0: none).
    void OpenAt(uint32_t offset);

private:
    void GoTo(uint32_t offset);

    TStream* FStream;
    uint8_t FCharSet;
    uint8_t codeSyntax;
    uint32_t FFirst = 0;
    int64_t FCurr = 0;
    uint32_t FNext = 0;
    uint32_t FSubLevel = 0;
    std::shared_ptr<TDataset> FNode;  // an empty one of its own at the end
    std::string FLevel;
    TOffsetSet FVisited;  // records of this walk
    TDirRecords* FShared;
};

class TDicomDirReader {
public:
    TDicomDirReader() = default;
    void Clear();
    // Reads the header from the start of the stream, which stays the caller's.
    void Init(TStream& stream);
    std::unique_ptr<TCursorDir> NewCursor();
    std::unique_ptr<TCursorDir> NewCursor(uint32_t position);

    uint8_t CodeSyntax() const { return codeSyntax; }
    const std::string& InstanceUID() const { return FInstanceUID; }
    const std::string& FileSetID() const { return FFileSetID; }
    uint8_t CharSet() const { return FCharSet; }
    const std::string& ImplementationClassUID() const { return FImplementationClassUID; }
    const std::string& ImplementationVersionName() const { return FimplementationVersionName; }
    uint32_t FirstRoot() const { return FFirst; }
    uint32_t LastRoot() const { return FLast; }
    // Directory records read so far by the cursors of this reader.
    uint64_t RecordsRead() const { return FRecords.reads; }
    // The records the cursors left out so far (cut by the end of the file).
    const std::vector<std::string>& ReadWarnings() const { return FRecords.warnings; }
    // Where the first record cut by the end of the file stands (-1: none met
    // so far), and the file's size.
    int64_t CutRecord() const { return FRecords.cutRecord; }
    int64_t CutFileSize() const { return FRecords.cutFileSize; }

private:
    TStream* FStream = nullptr;
    uint8_t codeSyntax = 0;
    std::string FInstanceUID, FFileSetID;
    uint8_t FCharSet = 0;
    std::string FImplementationClassUID, FimplementationVersionName;
    uint32_t FFirst = 0;
    uint32_t FLast = 0;
    TDirRecords FRecords;
};

// The file that a Referenced File ID (its components, as the record holds them
// separated by "\") names inside the folder root. Components are matched
// without regard to case, and a name on the medium may carry a ";1" version.
// Nothing when the ID is no plain list of file-set components ("..", ".", an
// empty or absolute component, a path separator), when no file matches, or when
// the file found lies outside root (a symbolic link leading out).
// The folders of one medium that earlier IDs led to (or failed to), by the
// components that name them: a study's files share a few folders, and
// looking up every component again for every file was most of what loading a
// large study cost. For one root, while the medium stays as it is.
struct TMediumFolders {
    struct TFolder {
        std::filesystem::path path;
        bool linked = false;  // a symbolic link on the way
    };
    std::unordered_map<std::string, std::optional<TFolder>> known;
    // Each folder's names by their case-folded, version-less form, read once
    // when a name is first missing there: a lower-cased medium would
    // otherwise read its folder again for every file in it.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> listings;
    uint64_t listingsRead = 0;
};

std::optional<std::filesystem::path> ResolveReferencedFile(const std::filesystem::path& root,
                                                           std::string_view fileId,
                                                           TMediumFolders* folders = nullptr);

// The DICOMDIR file at path, or the name in its folder that stands for it on
// a medium mounted with other names ("dicomdir", "DICOMDIR;1"), matched as
// file IDs are; nothing when there is none.
std::optional<std::filesystem::path> FindDicomDirFile(const std::filesystem::path& path);

// The studies of a DICOMDIR whose root records are patients (with studies
// below) or studies.
//
// A damaged or hostile directory may let several records point at one list
// (patients at one list of studies, studies at one list of series, series at
// one list of images), at its first record or further on: every list is read
// once. A study record gives one row, under the first patient that leads to
// it. What a list holds from each of its records to its end (the count, the
// records below, the modalities) is remembered by that record's offset for
// the driver's life, so a walk stops where a part already read begins. A row's
// Modalities name at most kMaxModalities of them, which bounds what is kept
// per record.
class TBrowserDicomDir : public TBrowserDriver {
public:
    // Opens the file; one that cannot be opened leaves a driver that lists
    // nothing. A header that cannot be read raises.
    explicit TBrowserDicomDir(const std::filesystem::path& APathFile);
    ~TBrowserDicomDir() override;

    int32_t OpenQuery(const TRecordStudy& filtro, int32_t& page, int32_t nStudyForPage) override;
    bool NextStudio(TRecordStudy& studio) override;
    void CloseQuery() override;
    void GetSerie(const std::string& StudyUID, int32_t Index, TArrayRecordSerie& listaSerie) override;
    // The image records of every series below the study record at the row's
    // Index, as local links to the files they reference (found inside the
    // medium's folder; a missing one keeps its place with no path). Records
    // without a file ID (private or folder records) are no images. An image
    // record that several series lead to (their lists shared, from the first
    // record or further on) is loaded once, under the first of them. The progress
    // approaches 100 without knowing the total (NextLoadingStep). Nothing
    // without a reader or for a row that is no record (Index <= 0).
    std::optional<std::string> LoadStudy(TListImage& list, const TRecordStudy& study,
                                         const TProgress& progress) override;

    // The most modalities a study row names; a real study holds a few.
    static constexpr size_t kMaxModalities = 16;

    const std::filesystem::path& PathDir() const { return FPathDir; }
    // Null when the file could not be opened.
    TDicomDirReader* Reader() const { return dir.get(); }

private:
    // The records of a list of series from one of them to the list's end:
    // their number, the records of the level below them, and their modalities
    // (0008,0060) as AddUniqueItem lists them (by ModalityId, the first
    // kMaxModalities); and whether that first record is a series and has an
    // empty modality, which AddUniqueItem leaves out of a list it begins.
    struct TSeriesFrom {
        int32_t count = 0;
        int64_t lower = 0;
        bool series = false, noModality = false;
        std::vector<uint32_t> modalities;
    };
    const TSeriesFrom& SeriesFrom(uint32_t at);
    // The number of records of one level from the record at offset on.
    int32_t CountLevel(uint32_t at);
    // Modalities by number, 0 the empty one.
    uint32_t ModalityId(const std::string& modality);
    std::string ModalitiesText(const TSeriesFrom& s) const;
    // The studies below the patient at cur1, none when they were listed already.
    std::unique_ptr<TCursorDir> StudiesOfPatient();

    std::filesystem::path FPathDir;
    std::unique_ptr<TStream> f;
    std::unique_ptr<TDicomDirReader> dir;
    std::unique_ptr<TCursorDir> cur1, cur2;
    std::unordered_set<uint32_t> FListed;  // study records listed by the running query
    // By record offset: the rest of its list from it on.
    std::unordered_map<uint32_t, TSeriesFrom> FSeries;
    std::unordered_map<uint32_t, int32_t> FCounts;
    // By the offset a study's series list begins at: its rows, once a second
    // study has asked for the same list (studies sharing one list of series
    // list it as often as there are studies), at most kMaxRowsKept in all.
    std::unordered_map<uint32_t, std::optional<TArrayRecordSerie>> FSeriesRows;
    size_t FRowsKept = 0;
    static constexpr size_t kMaxRowsKept = size_t{1} << 16;
    std::vector<std::string> FModalities{std::string()};
    std::unordered_map<std::string, uint32_t> FModalityIds;
};

} // namespace korva
