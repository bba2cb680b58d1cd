#pragma once
// The browser's remote-archive, command-file and local-database modes without
// their widgets: login arguments, the buffer's per-study state shown in the
// study grid, "Delete from buffer", the command file, and filling the study
// list from the archive's object list or from a folder of DICOM files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "display/study/ListImages.h"
#include "viewer/DicomDir.h"

namespace korva {

struct TRemoteSession;

// The environment variable that may give the archive's password.
inline constexpr char kRemotePasswordVariable[] = "KORVA_REMOTE_PASSWORD";
// Takes the password out of the environment (its bytes overwritten, the
// variable removed), so that no child started later receives it; the login
// gets it once. Called at start-up, before any thread or child.
void TakeRemotePasswordFromEnvironment();

// User and password from "-u=" and "-p=" arguments (the last of each wins);
// without "-p=" the password taken from KORVA_REMOTE_PASSWORD, which no later
// call gets again. The value of every "-p=" argument is overwritten in argv at
// once, so the password leaves the process's visible arguments. True when a
// user was given.
bool GetLoginFromCmdLine(int argc, char** argv, std::string& user, std::string& password);

// Files "*.dcm" in every direct sub-folder of buffer/<study UID>; 0 for a name
// that is no UID or a study not in the buffer.
int32_t CountBufferFiles(const std::filesystem::path& buffer, const std::string& studyUID);

// The retrieve state of a study row as the grid shows it.
struct TRetriewRow {
    int32_t StatoRetriew = 0;  // 0 none, 1 retrieving, 2 queued, 3 incomplete
    std::string IsPerc;        // "0".."100", or empty
};
// Message 1030 (LParam: -2 queued, -1 started, 0..100 percent, above 100 done).
void ApplyRefreshRetriew(TRetriewRow& row, int64_t lParam);
// Message 1032: the share in the buffer, then the state when LParam >= 0.
void ApplyRefreshDwn(TRetriewRow& row, int64_t lParam, int32_t filesInBuffer, const std::string& nInstance);
// The share of nInstance present as text ("40"), limited to 100; empty when
// nInstance is no positive integer.
std::string BufferPercentText(int32_t filesInBuffer, const std::string& nInstance);

// "Delete from buffer": removes buffer/<study UID> with everything in it;
// nothing for a name that is no UID. True when something was deleted.
bool DeleteStudyFromBuffer(const std::filesystem::path& buffer, const std::string& studyUID);

// The patient text of a queued study: name (birth date - sex age).
std::string QueuedStudyText(const TRecordStudy& row);

// The command file: the reader claims it by renaming it aside, reads the first
// line (the folder, without a trailing separator, trimmed; a byte-order mark
// says how the text is encoded and is no part of it) and deletes it only
// once it held a command; a file that cannot be read or holds no command goes
// back under its name. None when there is no command file, it could not be
// read or it held no command.
std::optional<std::filesystem::path> TakeCommandFile(const std::filesystem::path& cmdFile);
// The command file named by the first argument (trimmed), else "cmdViewer.txt"
// in the current folder.
std::filesystem::path CommandFilePath(int argc, const char* const* argv);

// folder/name of every "*.dcm" file of the folder (case of the suffix ignored), by name.
std::vector<std::filesystem::path> ListDcmFiles(const std::filesystem::path& folder);

// Fills the list from the DICOM files of a folder (local links); Nominativo
// from the first file's patient's name. Unreadable files are skipped.
void LoadStudyFromFolder(TListImage& list, const std::filesystem::path& folder, const TProgress& progress = {});

// Fills the list from the archive's object list of a study (remote links),
// in the session given (its buffer folder made first). An "ERR" reply ends
// the session (FatalSession); a transport error raises.
void LoadStudyFromRemote(const TRemoteSession& session, TListImage& list, const TRecordStudy& row,
                         const TProgress& progress = {});
// The object-list reply read into the list; false when it is no XML.
bool FillListFromObjectXml(TListImage& list, const std::string& xml, int32_t idStudy, const TProgress& progress = {});

} // namespace korva
