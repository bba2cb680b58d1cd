#include "viewer/DicomDir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "dicom/DicomTables.h"
#include "dicom/Element.h"
#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "display/study/ListImages.h"
#include "platform/asciicase.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "viewer/BrowserCommands.h"
#include "viewer/ViewerMessages.h"

namespace korva {

namespace {

// Values longer than this stay in the file (icons, long texts): a walk reads
// the attributes it lists.
constexpr int32_t RecordLimitLen = 256;

std::string FirstValueText(const TDataset& ds, uint32_t tag) { return ds.GetValueAsStringsDef(tag, "", 0); }

uint32_t Offset(const TDataset& ds, uint32_t tag) {
    return static_cast<uint32_t>(ds.GetValueAsIntegersDef(tag, 0, 0));
}

std::string DateText(const std::string& da) {
    TDateTime dt{};
    return TElement::TryDicomDA_to_DateTime(da, dt) ? FormatDateTime("dd/mm/yyyy", dt) : std::string();
}

std::string TimeText(const std::string& tm) {
    TDateTime dt{};
    return TElement::TryDicomTM_to_DateTime(tm, dt) ? FormatDateTime("hh:nn:ss", dt) : std::string();
}

// The form under which a name on the medium and a file-set component meet:
// upper case, without an ISO 9660 version (";1"), nor the separator that a
// disc mounted without name mapping keeps before it ("IM000001.;1").
std::string FoldedName(std::string_view name) {
    if (name.size() > 2 && name.substr(name.size() - 2) == ";1") {
        name.remove_suffix(2);
        if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
    }
    return UpperAscii(name);
}

bool PlainComponent(std::string_view c) {
    if (c.empty() || c == "." || c == "..") return false;
    return c.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Reads a level from the record at first on, calling take for each record
// read, until the level's end or a record whose rest of the level known holds
// (which is not read). The entry of known where the walk stopped, or null.
// Entries of known stand for walks that ended, so none of them is a record of
// this walk: a cycle still comes back to one of its own, which Next reports.
template <class Known, class Take>
const typename Known::mapped_type* WalkUntilKnown(TDicomDirReader& dir, uint32_t first, const Known& known,
                                                  Take take) {
    for (auto c = dir.NewCursor(first); !c->Eof(); c->Next()) {
        take(*c);
        const uint32_t next = c->NextOffset();
        if (const auto it = known.find(next); next != 0 && it != known.end()) return &it->second;
    }
    return nullptr;
}

bool IsUnder(const std::filesystem::path& p, const std::filesystem::path& root) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (r->empty()) continue;  // the trailing separator of a folder
        if (q == p.end() || *q != *r) return false;
    }
    return true;
}

} // namespace

void ClearRecordStudy(TRecordStudy& r) { r = TRecordStudy{}; }

bool AddUniqueItem(std::string_view item, std::string& list) {
    size_t start = 0;
    if (!list.empty()) {
        for (;;) {
            const size_t end = list.find('\\', start);
            if (std::string_view(list).substr(start, end - start) == item) return false;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        list += '\\';
    }
    list += item;
    return true;
}

// ---- TBrowserDriver -------------------------------------------------------------

int32_t TBrowserDriver::OpenQuery(const TRecordStudy&, int32_t&, int32_t) { return 0; }
bool TBrowserDriver::NextStudio(TRecordStudy& studio) {
    ClearRecordStudy(studio);
    return false;
}
void TBrowserDriver::GetSerie(const std::string&, int32_t, TArrayRecordSerie& listaSerie) { listaSerie.clear(); }
std::optional<std::string> TBrowserDriver::LoadStudy(TListImage&, const TRecordStudy&, const TProgress&) {
    return std::nullopt;
}

// ---- TOffsetSet -----------------------------------------------------------------

bool TOffsetSet::insert(uint32_t offset) {
    // At most half full: a probe ends soon at a free slot.
    if (2 * (FCount + 1) > FSlots.size()) {
        std::vector<TSlot> old(std::max<size_t>(16, 2 * FSlots.size()));
        old.swap(FSlots);
        for (const TSlot& o : old) {
            if (o.round != FRound) continue;
            size_t s = Slot(o.offset);
            while (FSlots[s].round == FRound) s = (s + 1) & (FSlots.size() - 1);
            FSlots[s] = o;
        }
    }
    size_t s = Slot(offset);
    for (; FSlots[s].round == FRound; s = (s + 1) & (FSlots.size() - 1))
        if (FSlots[s].offset == offset) return false;
    FSlots[s] = {offset, FRound};
    ++FCount;
    return true;
}

bool TOffsetSet::contains(uint32_t offset) const {
    if (FCount == 0) return false;
    for (size_t s = Slot(offset); FSlots[s].round == FRound; s = (s + 1) & (FSlots.size() - 1))
        if (FSlots[s].offset == offset) return true;
    return false;
}

void TOffsetSet::clear() {
    FCount = 0;
    if (++FRound == 0) {
        std::fill(FSlots.begin(), FSlots.end(), TSlot{});
        FRound = 1;
    }
}

// ---- TCursorDir -----------------------------------------------------------------

EDicomDirBeyondEnd::EDicomDirBeyondEnd(int64_t offset, int64_t fileSize)
    : EKorva(msg::DicomDirRecordOffset + std::to_string(offset) + msg::DicomDirBeyondEnd), FOffset(offset),
      FFileSize(fileSize) {}

TCursorDir::TCursorDir(TStream& stream, uint8_t ACodeSyntax, uint8_t ACharSet, TDirRecords* shared)
    : FStream(&stream), FCharSet(ACharSet), codeSyntax(ACodeSyntax),
      FNode(shared ? shared->none : std::make_shared<TDataset>()), FShared(shared) {
    if (FShared && !FShared->spareVisited.empty()) {
        FVisited = std::move(FShared->spareVisited.back());
        FShared->spareVisited.pop_back();
    }
}

TCursorDir::~TCursorDir() {
    if (!FShared) return;
    FVisited.clear();
    try {
        FShared->spareVisited.push_back(std::move(FVisited));
    } catch (const std::bad_alloc&) {
        // Kept by nobody: the next cursor starts a set of its own.
    }
}

void TCursorDir::ReadRecord() {
    FCurr = FStream->Position();
    FNext = 0;
    FSubLevel = 0;
    if (FShared) {
        if (const auto it = FShared->read.find(FCurr); it != FShared->read.end()) {
            FNode = it->second.node;
            FNext = it->second.next;
            FSubLevel = it->second.lower;
            return;
        }
        ++FShared->reads;
    }
    FNode = FShared ? FShared->none : std::make_shared<TDataset>();
    const int64_t size = FStream->Size();
    if (FCurr < 0 || size - FCurr < 8) throw EDicomDirBeyondEnd(FCurr, size);
    uint8_t h[8];
    FStream->ReadBuffer(h, sizeof h);
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    auto get16 = [&](int i) {
        return big ? static_cast<uint32_t>(h[i] << 8 | h[i + 1]) : static_cast<uint32_t>(h[i] | h[i + 1] << 8);
    };
    const uint32_t tag = get16(0) << 16 | get16(2);
    const uint32_t len = big ? (uint32_t{h[4]} << 24 | uint32_t{h[5]} << 16 | uint32_t{h[6]} << 8 | h[7])
                             : (uint32_t{h[7]} << 24 | uint32_t{h[6]} << 16 | uint32_t{h[5]} << 8 | h[4]);
    if (tag != tag::Item)
        throw EKorva(msg::DicomDirNoRecordAt + std::to_string(FCurr));
    auto node = std::make_shared<TDataset>();
    if (len != UNDEFINED_LENGTH && static_cast<int64_t>(len) > size - FCurr - 8) {
        // Cut by the end of the file: its elements that are whole stand, as
        // the data set reader takes a cut item; with none, its level ends
        // before it. The records before it are listed either way.
        try {
            if (size - FCurr - 8 > 0)
                node->Read(*FStream, codeSyntax, static_cast<uint32_t>(size - FCurr - 8), RecordLimitLen, FCharSet);
        } catch (const EKorva&) {
            // The elements read before the cut stay in the record.
        }
        const std::string text = msg::DicomDirCutRecordAt + std::to_string(FCurr) + msg::DicomDirCutRunsBeyond +
                                 std::to_string(len) + msg::DicomDirCutDeclared + std::to_string(size - FCurr - 8) +
                                 (node->Count() == 0 ? std::string(msg::DicomDirCutLeftOut)
                                                     : msg::DicomDirCutKept + std::to_string(node->Count()) +
                                                           msg::DicomDirCutWholeElements);
        if (FShared && std::find(FShared->warnings.begin(), FShared->warnings.end(), text) == FShared->warnings.end())
            FShared->warnings.push_back(text);
        if (FShared && FShared->cutRecord < 0) {
            FShared->cutRecord = FCurr;
            FShared->cutFileSize = size;
        }
        if (node->Count() == 0) {
            FCurr = 0;
            return;
        }
    } else if (len != 0) {
        // An empty item with a defined length is an empty record, not "read to the end".
        node->Read(*FStream, codeSyntax, len, RecordLimitLen, FCharSet);
    }
    FNode = std::move(node);
    FNext = Offset(*FNode, tag::OffsetOfTheNextDirectoryRecord);
    FSubLevel = Offset(*FNode, tag::OffsetOfReferencedLowerLevelDirectoryEntity);
    if (FShared) {
        // A directory larger than the bound is read again where it is walked again.
        if (FShared->read.size() >= TDirRecords::kMaxRecords) FShared->read.clear();
        FShared->read.emplace(FCurr, TDirRecordRead{FNode, FNext, FSubLevel});
    }
}

void TCursorDir::GoTo(uint32_t offset) {
    if (offset == 0) {
        FCurr = 0;
        FNext = 0;
        FSubLevel = 0;
        FNode = FShared ? FShared->none : std::make_shared<TDataset>();
        return;
    }
    if (!FVisited.insert(offset))
        throw EKorva(msg::DicomDirLeadBack + std::to_string(offset) + msg::DicomDirCycle);
    if (static_cast<int64_t>(offset) > FStream->Size() - 8) throw EDicomDirBeyondEnd(offset, FStream->Size());
    FStream->SetPosition(offset);
    ReadRecord();
}

void TCursorDir::OpenAt(uint32_t offset) {
    FFirst = offset;
    First();
    FLevel = Eof() ? std::string() : FirstValueText(*FNode, tag::DirectoryRecordType);
}

void TCursorDir::First() {
    FVisited.clear();
    GoTo(FFirst);
}

void TCursorDir::Next() { GoTo(FNext); }

void TCursorDir::NextOutside(const std::unordered_set<uint32_t>& done) {
    GoTo(done.contains(FNext) && !Visited(FNext) ? 0 : FNext);
}

std::unique_ptr<TCursorDir> TCursorDir::NewSubCursor() {
    auto c = std::make_unique<TCursorDir>(*FStream, codeSyntax, FCharSet, FShared);
    c->OpenAt(Eof() ? 0 : FSubLevel);
    return c;
}

// ---- TDicomDirReader ------------------------------------------------------------

void TDicomDirReader::Clear() { *this = TDicomDirReader(); }

void TDicomDirReader::Init(TStream& stream) {
    Clear();
    FStream = &stream;
    stream.SetPosition(0);
    TFileDicom::GetPreamble(stream, nullptr);
    TDataset meta;
    TFileDicom::GetMetafile(stream, meta);
    codeSyntax = SYNTAX_UNDEF;
    if (TElement* ts = meta.findElement(tag::TransferSyntaxUID)) codeSyntax = SyntaxCodeFromUID(ts->AsString());
    if (codeSyntax == SYNTAX_UNDEF) codeSyntax = TFileDicom::TestCodeSyntax(stream);
    FInstanceUID = FirstValueText(meta, tag::MediaStorageSOPInstanceUID);
    FImplementationClassUID = FirstValueText(meta, tag::ImplementationClassUID);
    FimplementationVersionName = FirstValueText(meta, tag::ImplementationVersionName);
    TDataset top;
    uint8_t cs = 0;
    while (stream.Remaining() > 0) {
        const int64_t pos = stream.Position();
        const uint32_t tag = TElement::ReadTagElementFromStream(stream, codeSyntax);
        stream.SetPosition(pos);
        if (tag == tag::DirectoryRecordSequence) break;
        auto el = std::make_unique<TElement>();
        el->Read(stream, codeSyntax, RecordLimitLen, cs);
        switch (tag) {
        case tag::FileSetID: FFileSetID = el->AsString(); break;
        case tag::SpecificCharacterSetOfFileSetDescriptorFile: {
            std::vector<std::string> terms;
            for (int i = 0; i < el->Count(); ++i) terms.push_back(el->GetAsStringDef(i, ""));
            cs = FCharSet = CharSetIndexFromTerms(terms);
            break;
        }
        case tag::OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity: FFirst = static_cast<uint32_t>(el->AsInteger()); break;
        case tag::OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity: FLast = static_cast<uint32_t>(el->AsInteger()); break;
        default: break;
        }
    }
}

std::unique_ptr<TCursorDir> TDicomDirReader::NewCursor() { return NewCursor(FFirst); }

std::unique_ptr<TCursorDir> TDicomDirReader::NewCursor(uint32_t position) {
    if (!FStream) throw EKorva(msg::DicomDirNoFile);
    auto c = std::make_unique<TCursorDir>(*FStream, codeSyntax, FCharSet, &FRecords);
    c->OpenAt(FFirst == 0 ? 0 : position);
    return c;
}

// ---- Referenced files -----------------------------------------------------------

namespace {

// The name in folder p that stands for component c, from the folder's
// listing (read once per folder when listings are kept); empty when none.
std::string NameOnMedium(const std::filesystem::path& p, std::string_view c, TMediumFolders* folders) {
    const std::string want = FoldedName(c);
    if (folders) {
        auto it = folders->listings.find(p.native());
        if (it == folders->listings.end()) {
            it = folders->listings.emplace(p.native(), std::unordered_map<std::string, std::string>{}).first;
            ++folders->listingsRead;
            if (DIR* d = ::opendir(p.c_str())) {
                // The first name in the listing's order wins, as a search of it would.
                while (const dirent* e = ::readdir(d)) it->second.emplace(FoldedName(e->d_name), e->d_name);
                ::closedir(d);
            }
        }
        const auto f = it->second.find(want);
        return f == it->second.end() ? std::string() : f->second;
    }
    DIR* d = ::opendir(p.c_str());
    if (!d) return {};
    std::string found;
    while (const dirent* e = ::readdir(d)) {
        if (FoldedName(e->d_name) == want) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// One component below the folder p: the exact name, or else the one the
// medium shows for it (another case, a ";1" version). p moves to it and st
// describes it; false when nothing matches.
bool StepInto(std::filesystem::path& p, std::string_view c, struct stat& st, TMediumFolders* folders) {
    std::filesystem::path exact = p / std::string(c);
    if (::lstat(exact.c_str(), &st) == 0) {
        p = std::move(exact);
        return true;
    }
    const std::string found = NameOnMedium(p, c, folders);
    if (found.empty() || found == "." || found == "..") return false;
    p /= found;
    return ::lstat(p.c_str(), &st) == 0;
}

} // namespace

std::optional<std::filesystem::path> ResolveReferencedFile(const std::filesystem::path& root,
                                                           std::string_view fileId, TMediumFolders* folders) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = fileId.find('\\', start);
        std::string_view c = fileId.substr(start, end - start);
        while (!c.empty() && (c.back() == ' ' || c.back() == '\0')) c.remove_suffix(1);
        while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
        if (!PlainComponent(c)) return std::nullopt;
        parts.push_back(c);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The folder: from the medium's earlier answers, or walked and remembered.
    TMediumFolders::TFolder folder{root, false};
    struct stat st {};
    const auto walkFolder = [&]() -> bool {
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            if (!StepInto(folder.path, parts[i], st, folders)) return false;
            folder.linked = folder.linked || S_ISLNK(st.st_mode);
        }
        return true;
    };
    if (!folders) {
        if (!walkFolder()) return std::nullopt;
    } else {
        std::string key;
        for (size_t i = 0; i + 1 < parts.size(); ++i) (key += parts[i]) += '\\';
        auto it = folders->known.find(key);
        if (it == folders->known.end())
            it = folders->known.emplace(key, walkFolder() ? std::optional(folder) : std::nullopt).first;
        if (!it->second) return std::nullopt;
        folder = *it->second;
    }
    std::filesystem::path p = std::move(folder.path);
    if (!StepInto(p, parts.back(), st, folders)) return std::nullopt;
    const bool linked = folder.linked || S_ISLNK(st.st_mode);
    // Plain names only lead down: without a link on the way the file lies
    // inside root, and resolving the whole path (a medium's thousands of
    // files at start-up) would tell nothing more.
    if (!linked) return S_ISREG(st.st_mode) ? std::optional(p) : std::nullopt;
    std::error_code ec;
    const auto real = std::filesystem::canonical(p, ec);
    if (ec) return std::nullopt;
    const auto realRoot = std::filesystem::canonical(root, ec);
    if (ec || !IsUnder(real, realRoot) || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> FindDicomDirFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    if (!PlainComponent(name)) return std::nullopt;
    return ResolveReferencedFile(folder, name);
}

// ---- TBrowserDicomDir -----------------------------------------------------------

TBrowserDicomDir::TBrowserDicomDir(const std::filesystem::path& APathFile) : FPathDir(APathFile.parent_path()) {
    if (FPathDir.empty()) FPathDir = ".";
    try {
        f = std::make_unique<TReadFileStream>(APathFile);
    } catch (const EStreamError&) {
        return;  // lists nothing
    }
    dir = std::make_unique<TDicomDirReader>();
    dir->Init(*f);
}

TBrowserDicomDir::~TBrowserDicomDir() { CloseQuery(); }

int32_t TBrowserDicomDir::CountLevel(uint32_t at) {
    if (const auto it = FCounts.find(at); it != FCounts.end()) return it->second;
    std::vector<uint32_t> read;
    const int32_t* rest =
        WalkUntilKnown(*dir, at, FCounts, [&](TCursorDir& c) { read.push_back(static_cast<uint32_t>(c.GetPosition())); });
    int32_t n = rest ? *rest : 0;
    for (auto r = read.rbegin(); r != read.rend(); ++r) FCounts.emplace(*r, ++n);
    return n;
}

uint32_t TBrowserDicomDir::ModalityId(const std::string& modality) {
    if (modality.empty()) return 0;
    const auto [it, added] = FModalityIds.emplace(modality, static_cast<uint32_t>(FModalities.size()));
    if (added) FModalities.push_back(modality);
    return it->second;
}

std::string TBrowserDicomDir::ModalitiesText(const TSeriesFrom& s) const {
    std::string text;
    for (size_t i = 0; i < s.modalities.size(); ++i) {
        if (i > 0) text += '\\';
        text += FModalities[s.modalities[i]];
    }
    return text;
}

const TBrowserDicomDir::TSeriesFrom& TBrowserDicomDir::SeriesFrom(uint32_t at) {
    if (const auto it = FSeries.find(at); it != FSeries.end()) return it->second;
    struct TRead {
        uint32_t at, modality;
        TSeriesFrom own;
    };
    std::vector<TRead> read;
    const TSeriesFrom* rest = WalkUntilKnown(*dir, at, FSeries, [&](TCursorDir& c) {
        TRead r{static_cast<uint32_t>(c.GetPosition()), ModalityId(FirstValueText(c.Node(), tag::Modality)), {}};
        r.own.series = FirstValueText(c.Node(), tag::DirectoryRecordType) == "SERIES";
        r.own.count = 1;
        r.own.lower = c.IsSubLevel() ? CountLevel(c.SubLevelOffset()) : 0;
        read.push_back(std::move(r));
    });
    static const TSeriesFrom none;
    if (read.empty()) return none;
    // From the end back: each record's list is its own modality, then the
    // list after it less that one (AddUniqueItem over the whole walk gives
    // the same). An empty one adds nothing to a list it begins, but counts as
    // an item once the list holds one.
    for (auto r = read.rbegin(); r != read.rend(); ++r) {
        TSeriesFrom& s = r->own;
        s.noModality = r->modality == 0;
        if (rest) {
            s.count += rest->count;
            s.lower += rest->lower;
        }
        if (s.noModality) {
            if (rest) s.modalities = rest->modalities;
        } else {
            s.modalities.push_back(r->modality);
            auto add = [&s](uint32_t m) {
                if (s.modalities.size() < kMaxModalities &&
                    std::find(s.modalities.begin(), s.modalities.end(), m) == s.modalities.end())
                    s.modalities.push_back(m);
            };
            if (rest && rest->noModality) add(0);
            if (rest) for (uint32_t m : rest->modalities) add(m);
        }
        rest = &FSeries.emplace(r->at, std::move(s)).first->second;
    }
    return *rest;
}

std::unique_ptr<TCursorDir> TBrowserDicomDir::StudiesOfPatient() {
    const uint32_t at = cur1->Eof() ? 0 : cur1->SubLevelOffset();
    return dir->NewCursor(FListed.contains(at) ? 0 : at);
}

int32_t TBrowserDicomDir::OpenQuery(const TRecordStudy&, int32_t&, int32_t) {
    CloseQuery();
    if (!dir) return 0;
    cur1 = dir->NewCursor();
    if (cur1->Level() == "PATIENT") {
        cur2 = StudiesOfPatient();
        // Patients without studies come first at times: move to the first one that has some.
        while (!cur1->Eof() && cur2->Eof()) {
            cur1->Next();
            cur2 = StudiesOfPatient();
        }
        if (!cur1->Eof() && cur2->Level() != "STUDY") CloseQuery();
    } else if (cur1->Level() != "STUDY") {
        CloseQuery();
    }
    return 0;
}

bool TBrowserDicomDir::NextStudio(TRecordStudy& studio) {
    ClearRecordStudy(studio);
    if (!cur1 || cur1->Eof() || (cur2 && cur2->Eof())) return false;
    TDataset& p = cur1->Node();
    studio.Index = static_cast<int32_t>(cur1->GetPosition());
    studio.PatientId = FirstValueText(p, tag::PatientID);
    const std::string pn = TElement::GetGroupPN(FirstValueText(p, tag::PatientName), 0);
    studio.Cognome = TElement::GetComponentPN(pn, 0);
    studio.Nome = TElement::GetComponentPN(pn, 1);
    studio.DataNascita = DateText(FirstValueText(p, tag::PatientBirthDate));
    studio.Sesso = FirstValueText(p, tag::PatientSex);
    studio.Eta = FirstValueText(p, tag::PatientAge);
    TCursorDir* study = cur1.get();
    if (cur2) {
        study = cur2.get();
        studio.Index = static_cast<int32_t>(cur2->GetPosition());
        FListed.insert(static_cast<uint32_t>(cur2->GetPosition()));
    }
    TDataset& s = study->Node();
    studio.StudyId = FirstValueText(s, tag::StudyID);
    studio.Descrizione = FirstValueText(s, tag::StudyDescription);
    studio.DataStudio = DateText(FirstValueText(s, tag::StudyDate));
    studio.AccessionNumber = FirstValueText(s, tag::AccessionNumber);
    studio.OraStudio = TimeText(FirstValueText(s, tag::StudyTime));
    studio.StudyUID = FirstValueText(s, tag::StudyInstanceUID);
    if (study->IsSubLevel()) {
        const TSeriesFrom& series = SeriesFrom(study->SubLevelOffset());
        if (series.series) {
            studio.Modalities = ModalitiesText(series);
            studio.nSerie = std::to_string(series.count);
            studio.nInstance = std::to_string(series.lower);
        }
    }
    if (cur2) {
        // The rest of a list that another patient's studies lead into was listed with them.
        cur2->NextOutside(FListed);
        while (!cur1->Eof() && cur2->Eof()) {
            cur1->Next();
            cur2 = StudiesOfPatient();
        }
    } else {
        cur1->Next();
    }
    return true;
}

void TBrowserDicomDir::CloseQuery() {
    cur1.reset();
    cur2.reset();
    FListed.clear();
}

void TBrowserDicomDir::GetSerie(const std::string&, int32_t Index, TArrayRecordSerie& listaSerie) {
    CloseQuery();
    listaSerie.clear();
    if (!dir || Index <= 0) return;
    cur1 = dir->NewCursor(static_cast<uint32_t>(Index));
    if (cur1->Eof()) return;
    cur2 = cur1->NewSubCursor();
    const uint32_t first = cur1->IsSubLevel() ? cur1->SubLevelOffset() : 0;
    const auto kept = first != 0 ? FSeriesRows.find(first) : FSeriesRows.end();
    if (kept != FSeriesRows.end() && kept->second) {
        listaSerie = *kept->second;
        return;
    }
    // The list's length is known (and kept) once counted: one block for the rows.
    if (first != 0) listaSerie.reserve(static_cast<size_t>(CountLevel(first)));
    for (; !cur2->Eof(); cur2->Next()) {
        TRecordSerie r;
        TDataset& n = cur2->Node();
        r.Number = std::to_string(n.GetValueAsIntegersDef(tag::SeriesNumber, 0, 0));
        r.modality = FirstValueText(n, tag::Modality);
        r.descrizione = FirstValueText(n, tag::SeriesDescription);
        r.Index = static_cast<int32_t>(cur2->GetPosition());
        r.countImage = std::to_string(cur2->IsSubLevel() ? CountLevel(cur2->SubLevelOffset()) : 0);
        listaSerie.push_back(std::move(r));
    }
    if (first == 0) return;
    if (kept == FSeriesRows.end()) {
        FSeriesRows.emplace(first, std::nullopt);
    } else if (FRowsKept + listaSerie.size() <= kMaxRowsKept) {
        kept->second = listaSerie;
        FRowsKept += listaSerie.size();
    }
}

std::optional<std::string> TBrowserDicomDir::LoadStudy(TListImage& list, const TRecordStudy& study,
                                                       const TProgress& progress) {
    CloseQuery();
    if (!dir || study.Index <= 0) return std::nullopt;
    auto st = dir->NewCursor(static_cast<uint32_t>(study.Index));
    if (st->Eof()) return study.StudyUID;
    list.Nominativo = study.Cognome + " " + study.Nome;
    {
        // The log names the medium of a file that cannot be read, wherever the viewer was started.
        std::error_code ec;
        const std::filesystem::path medium = std::filesystem::absolute(FPathDir, ec);
        std::string folder = (ec ? FPathDir : medium.lexically_normal()).string();
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        list.MediumFolder = std::move(folder);
    }
    TListImage::TInsertBatch batch(list);
    int32_t bar = 0;
    if (progress) progress(bar);
    // Image records taken: series of a damaged directory may lead into one
    // list, and the rest of it from a record taken was taken with it.
    std::unordered_set<uint32_t> taken;
    TMediumFolders folders;
    for (auto se = st->NewSubCursor(); !se->Eof(); se->Next()) {
        if (se->IsSubLevel() && taken.contains(se->SubLevelOffset())) continue;
        TDataset& s = se->Node();
        const std::string serieUid = FirstValueText(s, tag::SeriesInstanceUID);
        const int32_t serieNumber = s.GetValueAsIntegersDef(tag::SeriesNumber, 0, 0);
        const std::string modality = FirstValueText(s, tag::Modality);
        for (auto im = se->NewSubCursor(); !im->Eof(); im->NextOutside(taken)) {
            taken.insert(static_cast<uint32_t>(im->GetPosition()));
            TDataset& n = im->Node();
            const std::string id = n.GetValueAsMultipleStringDef(tag::ReferencedFileID, "");
            if (id.empty()) continue;
            const auto file = ResolveReferencedFile(FPathDir, id, &folders);
            // A file that is missing (or would lead outside the medium) still
            // takes its place: the panel says it cannot be read, and names it.
            TDatiImage* d = list.InsertImage(
                file ? file->string() : std::string(), study.StudyUID, serieUid,
                FirstValueText(n, tag::ReferencedSOPInstanceUIDInFile),
                FirstValueText(n, tag::ReferencedSOPClassUIDInFile), serieNumber,
                n.GetValueAsIntegersDef(tag::InstanceNumber, 0, 0), n.GetValueAsIntegersDef(tag::AcquisitionNumber, 0, 0), false, "");
            if (d) {
                d->FileId = id;
                // The series' modality stands for an image whose file cannot
                // be read, as its number does; a file read gives its own.
                d->Serie.Modality = modality;
            }
            bar = NextLoadingStep(bar);
            if (progress) progress(bar);
        }
    }
    return study.StudyUID;
}

} // namespace korva
