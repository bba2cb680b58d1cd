#pragma once
// The browser's local-database mode: one study of the local archive, read
// from its database and its volume folders into the study list.
#include <cstdint>
#include <functional>

#include "display/study/ListImages.h"

namespace korva {

class TDBDati;
class TKorvaPacsConfig;

// The study id of the first argument; 0 when missing or no integer.
int32_t LocalStudyIdFromArgs(int argc, const char* const* argv);

// Connects to the archive database of the configuration on the local server,
// with the role RL_USER and the media account.
void ConnectLocalArchive(TDBDati& db, TKorvaPacsConfig& cfg);

// Fills the list with the study's instance files (local links): Nominativo
// from its patient, every instance of every series found in the series
// folder. False when the study or its patient is not in the database. Runs in
// a transaction of its own (committed).
bool LoadStudyFromLocal(TListImage& list, TDBDati& db, TKorvaPacsConfig& cfg, int32_t idStudio,
                        const std::function<void(int32_t)>& progress = {});

} // namespace korva
