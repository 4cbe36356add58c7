/*
 * Describes each kind of answer as a plain struct plus a static table, `fields()`, that ties key
 * names to members. `codec::RecordCodec` is instantiated on these structs, so the table is where a
 * record's keys are set. Two records are roots that hold lists of files, the patch preview and the
 * implementation proposal, and a third, the work plan, holds file targets and steps; all three
 * share one command record. Nothing here checks content: an empty path or a repeated entry fits
 * the types as well as a good one.
 */
#pragma once
// The records that the Codex tool's answers are read into. Every key may be missing and then
// takes its empty value; a key that is present must hold a value of its type (null only for a
// step's `tone` and a file's `risk` and `changeType`, and a patch file's `newContent`). They live
// only between reading an answer and merging it over the local artifact.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/active_task_records.hpp"
#include "core/codec.hpp"
#include "core/enums.hpp"

namespace bv {

struct AiWorkPlanFileTargetDraft {
  std::string path;
  std::string reason;

  // This text is written by hand, so renaming the struct does not change it.
  static constexpr std::string_view record_name = "AiWorkPlanFileTargetDraft";
  static constexpr auto fields() {
    using T = AiWorkPlanFileTargetDraft;
    // Each entry binds a key to a member by pointer, so the key and the member must be kept paired
    // here. A member added to the struct but not listed here has no key.
    return std::tuple{def("path", &T::path), def("reason", &T::reason)};
  }
};

struct AiWorkPlanStepDraft {
  std::string id;
  std::string title;
  std::string detail;
  // Optional because an enum has no natural empty value: a missing or null tone stays `nullopt`
  // instead of passing for a real one.
  std::optional<WorkPlanTone> tone;

  static constexpr std::string_view record_name = "AiWorkPlanStepDraft";
  static constexpr auto fields() {
    using T = AiWorkPlanStepDraft;
    return std::tuple{def("id", &T::id), def("title", &T::title), def("detail", &T::detail), def("tone", &T::tone)};
  }
};

// A drafted validation command is only its command text, looked up among the known commands.
struct AiWorkPlanCommandDraft {
  // Being a record, an entry is keyed, as in `{"command": "..."}`, and is not a bare string like
  // the entries of `risks`.
  std::string command;

  static constexpr std::string_view record_name = "AiWorkPlanCommandDraft";
  static constexpr auto fields() { return std::tuple{def("command", &AiWorkPlanCommandDraft::command)}; }
};

struct AiWorkPlanDraft {
  std::string objective;
  std::string context_summary;
  // A missing list and a list sent empty both end as an empty vector, so the merge cannot tell
  // them apart from this record.
  std::vector<AiWorkPlanFileTargetDraft> file_targets;
  std::vector<AiWorkPlanStepDraft> steps;
  std::vector<AiWorkPlanCommandDraft> validation_commands;
  std::vector<std::string> risks;
  std::vector<std::string> blockers;

  static constexpr std::string_view record_name = "AiWorkPlanDraft";
  static constexpr auto fields() {
    using T = AiWorkPlanDraft;
    // Keys are camelCase while members are snake_case: `contextSummary` fills `context_summary`.
    // Renaming a member is a local change, but editing a key string changes which answers are
    // understood.
    return std::tuple{def("objective", &T::objective),
                      def("contextSummary", &T::context_summary),
                      def("fileTargets", &T::file_targets),
                      def("steps", &T::steps),
                      def("validationCommands", &T::validation_commands),
                      def("risks", &T::risks),
                      def("blockers", &T::blockers)};
  }
};

struct AiImplementationFileProposalDraft {
  std::string path;
  std::string intent;
  std::vector<std::string> expected_changes;
  std::optional<ActionRisk> risk;
  // A plain bool, so a missing key and an explicit false look the same. The initializer matters:
  // without it, a default-initialized draft would hold an indeterminate value.
  bool new_file = false;

  static constexpr std::string_view record_name = "AiImplementationFileProposalDraft";
  static constexpr auto fields() {
    using T = AiImplementationFileProposalDraft;
    return std::tuple{def("path", &T::path), def("intent", &T::intent), def("expectedChanges", &T::expected_changes),
                      def("risk", &T::risk), def("newFile", &T::new_file)};
  }
};

struct AiImplementationProposalDraft {
  std::string summary;
  std::vector<AiImplementationFileProposalDraft> files;
  std::vector<AiWorkPlanCommandDraft> validation_commands;
  std::vector<std::string> risks;
  std::vector<std::string> blockers;

  static constexpr std::string_view record_name = "AiImplementationProposalDraft";
  static constexpr auto fields() {
    using T = AiImplementationProposalDraft;
    return std::tuple{def("summary", &T::summary), def("files", &T::files),
                      def("validationCommands", &T::validation_commands), def("risks", &T::risks),
                      def("blockers", &T::blockers)};
  }
};

struct AiPatchFileChangeDraft {
  std::string path;
  std::optional<ActiveTaskPatchChangeType> change_type;
  std::string summary;
  // Optional so that no content differs from empty content: a missing or null `newContent` gives
  // `nullopt`, while `""` gives an engaged, empty string. Test `has_value()`, not emptiness, to
  // keep the two apart. `unified_diff` has no such distinction.
  std::optional<std::string> new_content;
  std::string unified_diff;
  std::optional<ActionRisk> risk;

  static constexpr std::string_view record_name = "AiPatchFileChangeDraft";
  static constexpr auto fields() {
    using T = AiPatchFileChangeDraft;
    return std::tuple{def("path", &T::path),       def("changeType", &T::change_type),
                      def("summary", &T::summary), def("newContent", &T::new_content),
                      def("unifiedDiff", &T::unified_diff), def("risk", &T::risk)};
  }
};

struct AiPatchPreviewDraft {
  std::string summary;
  std::vector<AiPatchFileChangeDraft> files;
  std::vector<AiWorkPlanCommandDraft> validation_commands;
  std::vector<std::string> risks;
  std::vector<std::string> blockers;

  static constexpr std::string_view record_name = "AiPatchPreviewDraft";
  static constexpr auto fields() {
    using T = AiPatchPreviewDraft;
    return std::tuple{def("summary", &T::summary), def("files", &T::files),
                      def("validationCommands", &T::validation_commands), def("risks", &T::risks),
                      def("blockers", &T::blockers)};
  }
};

// The codecs of the records above are compiled once, in ai_draft_records.cpp.
extern template struct codec::RecordCodec<AiWorkPlanFileTargetDraft>;
// Each declaration here stops including files from instantiating the codec implicitly and relies
// on the matching definition in the .cpp. A new record needs a line in both places; with only this
// one, uses of its non-inline members fail at link time.
extern template struct codec::RecordCodec<AiWorkPlanStepDraft>;
extern template struct codec::RecordCodec<AiWorkPlanCommandDraft>;
extern template struct codec::RecordCodec<AiWorkPlanDraft>;
extern template struct codec::RecordCodec<AiImplementationFileProposalDraft>;
extern template struct codec::RecordCodec<AiImplementationProposalDraft>;
extern template struct codec::RecordCodec<AiPatchFileChangeDraft>;
extern template struct codec::RecordCodec<AiPatchPreviewDraft>;

}  // namespace bv
