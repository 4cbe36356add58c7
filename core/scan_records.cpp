// The codecs of the records in core/scan_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/scan_records.hpp"

namespace bv {

template struct codec::RecordCodec<WorkspaceFile>;
template struct codec::RecordCodec<LanguageSummary>;
template struct codec::RecordCodec<ScanLimits>;
template struct codec::RecordCodec<ProjectScript>;
template struct codec::RecordCodec<ProjectCommand>;
template struct codec::RecordCodec<GitStatusSummary>;
template struct codec::RecordCodec<WorkspaceRisk>;
template struct codec::RecordCodec<WorkspaceProfile>;
template struct codec::RecordCodec<WorkspaceScanFingerprint>;
template struct codec::RecordCodec<WorkspaceScanFreshness>;
template struct codec::RecordCodec<WorkspaceScanResult>;

}  // namespace bv
