// The codecs of the records in desktop/github/connection_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "desktop/github/connection_records.hpp"

namespace bv {

// The header declares these same codecs as extern templates, which keeps the files that include it
// from compiling them. A record declared there but not listed here can leave its users with
// undefined symbols at link time, so a new record needs both lines. An explicit instantiation
// compiles all members of the codec, so a mistake in a record's fields() shows up here even if
// nothing uses it.
template struct codec::RecordCodec<GitHubConnectionModeState>;
template struct codec::RecordCodec<GitHubAppConnectRequest>;
template struct codec::RecordCodec<GitHubAppConnectStartResult>;
template struct codec::RecordCodec<GitHubAppConnectionStatus>;
template struct codec::RecordCodec<GitHubPersonalConnectStartResult>;
template struct codec::RecordCodec<GitHubPersonalConnectionSummary>;
template struct codec::RecordCodec<GitHubPersonalConnectionStatus>;
template struct codec::RecordCodec<GitHubRepositorySummary>;
template struct codec::RecordCodec<GitHubRepositoryListResult>;
template struct codec::RecordCodec<GitHubRepositorySelectRequest>;
template struct codec::RecordCodec<GitHubRepositorySelectResult>;
template struct codec::RecordCodec<GitHubProjectStatusOption>;
template struct codec::RecordCodec<GitHubProjectStatusField>;
template struct codec::RecordCodec<GitHubProjectSummary>;
template struct codec::RecordCodec<GitHubProjectListResult>;
template struct codec::RecordCodec<GitHubProjectAutomationSaveRequest>;
template struct codec::RecordCodec<GitHubProjectAutomationSaveResult>;

}  // namespace bv
