#pragma once
// The local archive of the local-archive mode's tests: an embedded Firebird
// database with the archive's schema, one patient, study and series of two of
// MakeDicomObject's images stored in the series folder under tree. Kept apart
// from the test because the archive's and the viewer's headers do not mix.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "viewer/remote/LocalArchive.h"

namespace korva {

struct TLocalArchiveFixture {
    std::unique_ptr<TLocalArchive> archive;
    int32_t studyId = 0;
};

// A further patient with one study without series.
struct TLocalStudySpec {
    std::string Cognome, Nome, PatientId, Modalities, StudyUID;
    TDateTime DataNascita = 0, DataStudio = 0;
};

TLocalArchiveFixture MakeLocalArchive(const std::filesystem::path& tree, const std::string& dbName,
                                      const std::vector<TLocalStudySpec>& more = {});

// An archive over a store of the default configuration, opened with connect.
std::unique_ptr<TLocalArchive> LocalArchiveOnDefaultStore(const TLocalArchive::TConnect& connect);

} // namespace korva
