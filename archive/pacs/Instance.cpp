// Instance files of a series folder: their names carry the instance's
// attributes, and the folder listing is the series' list of instances.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "archive/db/IBDati.h"
#include "archive/pacs/ArchivePacsMessages.h"
#include "archive/pacs/ObjPacs.h"
#include "archive/pacs/Pacs_detail.h"
#include "dicom/Dataset.h"
#include "dicom/Tags.h"
#include "platform/error.h"

namespace korva {

// Only digits and dots pass, so a UID that passes holds no '/' and no '_'. It can therefore sit
// inside a file name, and LoadFromFileName can split that name on '_' and get the UID back whole.
bool IsSafeUid(std::string_view uid) {
    if (uid.empty() || uid.size() > 64) return false;
    return std::all_of(uid.begin(), uid.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

namespace pacs_detail {

// Each name is first checked for its leading "I_", and only then is its type looked at. When the
// file system reports no type (DT_UNKNOWN), fstatat on the folder's descriptor with
// AT_SYMLINK_NOFOLLOW decides, so a symbolic link is never taken as an instance file. With sorted
// false, the names come in readdir order.
std::vector<std::string> ListInstanceFiles(const std::filesystem::path& dir, bool sorted) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != 'I' || e->d_name[1] != '_') continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    if (sorted) std::sort(names.begin(), names.end());
    return names;
}

} // namespace pacs_detail

namespace {
// A negative value gives empty text, so a field of -1 leaves two underscores side by side.
// LoadFromFileName reads that empty token back as 0, not as -1.
std::string Num(int32_t v) { return v < 0 ? std::string() : std::to_string(v); }
} // namespace

// Example: uid 1.2.3, class 1.2.840, number 5, rows 512, cols 512, bits 16, frames 1 and 300 KB
// give "I_1.2.3_1.2.840_5_512_512_16_1_300". The name is also kept in FileName.
std::string TInstance::CreaFileName() {
    if (!IsSafeUid(InstanceUID)) throw EKorva(msg::InstanceUidInvalid + InstanceUID + "\"");
    if (!IsSafeUid(ClassUID)) throw EKorva(msg::InstanceUidInvalid + ClassUID + "\"");
    FileName = "I_" + InstanceUID + "_" + ClassUID + "_" + Num(Number) + "_" + Num(Rows) + "_" + Num(Cols) + "_" +
               Num(Allocate) + "_" + Num(Frames) + "_" + Num(SizeKb);
    return FileName;
}

namespace {
// Decimal text to a number; empty or invalid text gives 0.
int32_t DecimalOr0(std::string_view t) {
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole token must be consumed: "12a" gives 0. A value too large for int32_t also gives 0,
    // because ec is then result_out_of_range.
    return ec == std::errc() && end == t.data() + t.size() ? v : 0;
}
} // namespace

void TInstance::LoadFromFileName(std::string AFileName) {
    Clear();
    FileName = std::move(AFileName);
    const std::string_view name = FileName;
    // Reading starts past the two-character "I_" prefix without checking it. The tokens come in
    // the order CreaFileName writes them.
    size_t pos = 2;
    // Each call returns the text up to the next '_' and moves past it. Once pos runs past the end,
    // every later call gives empty text, so a name with fewer fields leaves the remaining numbers
    // at 0.
    auto token = [&]() {
        if (pos >= name.size()) return std::string_view();
        size_t next = name.find('_', pos);
        if (next == std::string_view::npos) next = name.size();
        const std::string_view t = name.substr(pos, next - pos);
        pos = next + 1;
        return t;
    };
    InstanceUID = token();
    ClassUID = token();
    for (int32_t* f : {&Number, &Rows, &Cols, &Allocate, &Frames, &SizeKb}) *f = DecimalOr0(token());
}

// SizeKb and FileName keep the values Clear gives them (0 and empty), because they are not read
// from the dataset.
void TInstance::ReadFromDataset(const TDataset& dset) {
    Clear();
    InstanceUID = dset.GetValueAsStringsDef(tag::SOPInstanceUID, "", 0);
    ClassUID = dset.GetValueAsStringsDef(tag::SOPClassUID, "", 0);
    Number = dset.GetValueAsIntegersDef(tag::InstanceNumber, 0, 0);
    Rows = dset.GetValueAsIntegersDef(tag::Rows, 0, 0);
    Cols = dset.GetValueAsIntegersDef(tag::Columns, 0, 0);
    Allocate = dset.GetValueAsIntegersDef(tag::BitsAllocated, 0, 0);
    Frames = dset.GetValueAsIntegersDef(tag::NumberOfFrames, 0, 0);
}

std::string TInstance::FindInstance(const std::filesystem::path& dir, const std::string& InstanceUID) {
    if (!IsSafeUid(InstanceUID)) return {};
    // The trailing '_' keeps UID 1.2.3 from matching a file of 1.2.34. Because the listing is
    // sorted, the lowest name wins when several files share the UID.
    const std::string prefix = "I_" + InstanceUID + "_";
    for (const std::string& name : pacs_detail::ListInstanceFiles(dir, true))
        if (name.compare(0, prefix.size(), prefix) == 0) return name;
    return {};
}

void TInstance::StoreCommitment(TDBDati& DB, const std::string&, const std::string& instUID) {
    auto q = DB.CreateQuery();
    q->SetSQL("insert into INST_COMMIT (INST_UID) values (:INST_UID)");
    q->SetParam("INST_UID", instUID);
    q->ExecSQL();
}

// True when at least one INST_COMMIT row holds that instance UID.
bool TInstance::IsStoreCommitment(TDBDati& DB, const std::string&, const std::string& instUID) {
    auto q = DB.CreateQuery();
    q->SetSQL("select id from INST_COMMIT where INST_UID=:INST_UID");
    q->SetParam("INST_UID", instUID);
    q->Open();
    return !q->Eof();
}

// A negative n acts as 0. Shrinking destroys the items at the end, and growing appends default
// instances, so the items already there keep their positions.
void TListInstance::SetCount(int n) {
    const size_t c = static_cast<size_t>(std::max(n, 0));
    if (c < FLista.size()) FLista.resize(c);
    while (FLista.size() < c) FLista.push_back(std::make_unique<TInstance>());
}

// Each item is filled from its file name alone, so no file is opened. The items follow the sorted
// names.
void TListInstance::LoadLista(const std::filesystem::path& PathSerie) {
    std::vector<std::string> names = pacs_detail::ListInstanceFiles(PathSerie, true);
    FLista.clear();
    FLista.reserve(names.size());
    for (std::string& name : names) {
        auto inst = std::make_unique<TInstance>();
        inst->LoadFromFileName(std::move(name));
        FLista.push_back(std::move(inst));
    }
}

int TListInstance::CountInstances(const std::filesystem::path& PathSerie) {
    // The listing is not sorted here, because only its size is used.
    return static_cast<int>(pacs_detail::ListInstanceFiles(PathSerie, false).size());
}

int TListInstance::FindInstanceIndex(const std::string& InstanceUID) const {
    // The scan runs from the end, so with duplicate UIDs the last item is returned.
    for (size_t i = FLista.size(); i-- > 0;)
        if (FLista[i]->InstanceUID == InstanceUID) return static_cast<int>(i);
    return -1;
}

TInstance* TListInstance::FindInstance(const std::string& InstanceUID) {
    const int i = FindInstanceIndex(InstanceUID);
    return i < 0 ? nullptr : FLista[static_cast<size_t>(i)].get();
}

void TListInstance::OrdinaByInstance() {
    // std::stable_sort keeps the earlier order of items whose Number and InstanceUID are both
    // equal.
    std::stable_sort(FLista.begin(), FLista.end(), [](const auto& a, const auto& b) {
        if (a->Number != b->Number) return a->Number < b->Number;
        return a->InstanceUID < b->InstanceUID;
    });
}

} // namespace korva
