// Everything the copy tool says and asks: the listing, error lines,
// questions before overwriting and the final count, one at a time under
// one lock, so lines from several threads never mix. Names are written
// as shownText() writes them, so that no name can split a line, forge
// one, rewrite the screen or reverse a line's text.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace copytool {

// A text as shownText() writes it.
std::string printable(const std::string& text);

class Console {
public:
    // `out` gets the listing and the questions; `errors` the error lines;
    // answers are read from `answers`.
    Console(std::FILE* out, std::FILE* errors, std::FILE* answers);

    // A file as it is copied.
    void listFile(const std::string& shown);

    // One error line, "xcopy.exe: MESSAGE".
    void report(const std::string& message);

    enum class Answer { Yes, No, NoAnswer };

    // Asks before a file is overwritten, until "All" is answered. At the
    // end of the answers, or when they cannot be read, there is no answer:
    // nobody said No.
    Answer askToOverwrite(const std::string& targetPath);

    // Writes "N symbolic link(s) not followed" where there were any, and
    // "N File(s) copied". False, with an error line, when the listing could
    // not be written.
    bool finish(int filesCopied, int linksNotFollowed);

private:
    std::mutex mutex_;
    std::FILE* out_;
    std::FILE* errors_;
    std::FILE* answers_;
    bool overwriteAll_ = false;
    bool answersEnded_ = false;
};

}  // namespace copytool
