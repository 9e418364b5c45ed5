#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace zenk::workspacegit {

// Git run by argv ("/usr/bin/git -C <folder> ..."), never through a shell; every failure
// is a value. Each call blocks until git exits: callers stay off the main thread.

enum class Answer { yes, no, unknown };
enum class DryRun { clean, conflict, unknown };

// The git program; tests may point it elsewhere.
QString gitProgram();
void setGitProgramForTesting(const QString& program);

// Standard output trimmed, when git exits 0 and it is valid UTF-8.
std::optional<QString> runGit(const QString& folder, const QStringList& arguments);
std::optional<int> runGitExitStatus(const QString& folder, const QStringList& arguments);
// None on success, else the first non-empty line of standard error (or "git <word>
// failed."). With an environment, the child gets exactly that one.
std::optional<QString> runGitForError(const QString& folder, const QStringList& arguments,
                                      const std::optional<QProcessEnvironment>& environment = std::nullopt);

std::optional<QString> resolveCommit(const QString& folder, const QString& name);
Answer isAncestor(const QString& folder, const QString& ancestor, const QString& descendant);
Answer isMerged(const QString& workspace, const QString& mainCheckout, const QString& targetBranch);
Answer containsBase(const QString& workspace, const QString& mainCheckout, const QString& baseBranch);

// None when the main checkout stands clean on `targetBranch`, else why it cannot take a merge.
std::optional<QString> mainCheckoutProblem(const QString& mainCheckout, const QString& targetBranch);

struct NoBlocker { bool operator==(const NoBlocker&) const = default; };
struct UncommittedWorkspace { bool operator==(const UncommittedWorkspace&) const = default; };
using MergeBlocker = std::variant<NoBlocker, UncommittedWorkspace, QString>;
MergeBlocker mergeBlocker(const QString& workspace, const QString& mainCheckout, const std::optional<QString>& targetBranch);

DryRun mergeTreeDryRun(const QString& mainCheckout, const QString& targetBranch);

struct Merged { bool operator==(const Merged&) const = default; };
struct Conflict { bool operator==(const Conflict&) const = default; };
using MergeResult = std::variant<Merged, Conflict, QString>;
// Fetches the workspace's HEAD into the main checkout, tries the merge with merge-tree and
// merges only a clean or undecided trial, with the message "Merge workspace <name> (<branch>)".
// A failed merge is aborted; paths left unmerged make it a conflict.
MergeResult merge(const QString& workspaceName, const QString& workspace, const QString& mainCheckout,
                  const QString& targetBranch, const QProcessEnvironment& environment);

} // namespace zenk::workspacegit
