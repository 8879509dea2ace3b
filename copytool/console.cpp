/*
 * Writes the copy tool's listing, error lines, overwrite questions and final counts, each call
 * holding mutex_ for its whole output, and each name passed through printable() first.
 * askToOverwrite keeps two flags that last for the whole run: once "All" is answered, every later
 * call returns Yes without asking; once the answers have ended, every later call returns NoAnswer
 * without reading again. finish flushes the listing and checks it for errors before it reports
 * success.
 */
#include "console.h"

#include <cerrno>
#include <cstring>

#include "shown_text.h"

namespace copytool {

std::string printable(const std::string& text) { return tree_walk::shownText(text); }

Console::Console(std::FILE* out, std::FILE* errors, std::FILE* answers)
    : out_(out), errors_(errors), answers_(answers) {}

void Console::listFile(const std::string& shown) {
    std::lock_guard lock(mutex_);
    std::fprintf(out_, "%s\n", printable(shown).c_str());
}

void Console::report(const std::string& message) {
    std::lock_guard lock(mutex_);
    // The listing so far comes first where both go to one place.
    std::fflush(out_);
    std::fprintf(errors_, "xcopy.exe: %s\n", printable(message).c_str());
    std::fflush(errors_);
}

Console::Answer Console::askToOverwrite(const std::string& targetPath) {
    std::lock_guard lock(mutex_);
    // After one "All", each later question is neither printed nor read.
    if (overwriteAll_) return Answer::Yes;
    while (true) {
        std::fprintf(out_, "Overwrite %s (Yes/No/All)? ", printable(targetPath).c_str());
        std::fflush(out_);
        char line[256];
        // A single failed read ends all questions: answersEnded_ stays set, and the newline closes
        // the open prompt line.
        if (answersEnded_ || std::fgets(line, sizeof line, answers_) == nullptr) {
            answersEnded_ = true;
            std::fputc('\n', out_);
            return Answer::NoAnswer;
        }
        // Only the first character counts, in either case. An empty line or any other letter asks
        // again. A line longer than 255 characters is read in pieces, so its remainder is taken as
        // the next answer.
        switch (line[0]) {
            case 'y': case 'Y': return Answer::Yes;
            case 'n': case 'N': return Answer::No;
            case 'a': case 'A': overwriteAll_ = true; return Answer::Yes;
            default: break;
        }
    }
}

bool Console::finish(int filesCopied, int linksNotFollowed) {
    std::lock_guard lock(mutex_);
    if (linksNotFollowed > 0) std::fprintf(out_, "%d symbolic link(s) not followed\n", linksNotFollowed);
    std::fprintf(out_, "%d File(s) copied\n", filesCopied);
    // A listing that was lost is a failure too, though the files are
    // copied: a script must not take silence for success.
    errno = 0;
    // errno was cleared first, so the message shows the error the flush or an earlier write set;
    // where none was set, EIO is reported.
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return true;
    std::fprintf(errors_, "xcopy.exe: cannot write to standard output: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return false;
}

}  // namespace copytool
