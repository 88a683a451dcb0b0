#pragma once

// The fixed patterns of the patch tools, compiled once on first use (thread-safe) and shared.
// A pattern that does not compile is a programming error and stops the program.

namespace platform {
class Regex;
}

namespace TolverDiffs::HalvetRegex {

// "(?=^From [a-f0-9]+ .+$)", line-anchored: before each mailed patch's "From <object id> ..." line.
const platform::Regex& commitSplit();
// "^From [0-9a-f]{40}(?:[0-9a-f]{24})? <weekday> <month> <day> <hh:mm:ss> <year>", on one line: the mbox line that
// starts a mailed patch (a full SHA-1 or SHA-256 object id and the fixed date format writes).
const platform::Regex& mboxFromLine();
// "(?=^diff --git)", line-anchored: tells a git patch and splits it into file blobs.
const platform::Regex& gitDiffSplit();
// "(?=^---\s+\S)", line-anchored: splits a patch without "diff --git" lines into file blobs.
const platform::Regex& unifiedDiffSplit();
// "(?=^@@ )", line-anchored: splits a file blob into its header and its hunks.
const platform::Regex& hunkSplit();
// "^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@(?: (.*))?", line-anchored.
const platform::Regex& hunkHeader();
// "(?<=\n)": splits a text into lines that keep their "\n".
const platform::Regex& lineSplit();
// "^(---|\+\+\+)\s+([^\t\r\n]+)": the file header line of a plain unified diff.
const platform::Regex& fileHeader();
// "^(---|\+\+\+)\s+[ab]\/([^\t\r\n]+)": the file header line of a git patch.
const platform::Regex& gitFileHeader();
// "^diff --git (?:"a\/(.+?)"|a\/(.+?)) (?:"b\/(.+?)"|b\/(.+?))$".
const platform::Regex& gitDiffHeader();
// "^index ([0-9a-f]+)\.\.([0-9a-f]+)(?: (\d+))?$", case-insensitive.
const platform::Regex& indexLine();

}  // namespace TolverDiffs::HalvetRegex
