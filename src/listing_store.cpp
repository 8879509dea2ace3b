/*
 * Turns a platform's blocks into lines for reading, and gathers written text into blocks, leaving
 * the system calls to subclasses. RecordStream and checkListing both feed these lines to
 * ListingParser: the first to yield records, the second to judge whether a listing is whole.
 */
#include "listing_store.h"

namespace tavrix {

namespace {

constexpr std::size_t kBlock = 1 << 16;

}  // namespace

bool ListingReader::next(std::string& line) {
    line.clear();
    while (true) {
        if (position_ == buffer_.size()) {
            // When the buffered bytes run out after the end, a last line without "\n" is still
            // given. After a failure, any partial line is dropped.
            if (atEnd_ || !error_.empty()) return !line.empty() && error_.empty();
            buffer_.resize(kBlock);
            position_ = 0;
            long long count = readBlock(buffer_.data(), buffer_.size(), error_);
            // Both 0 and -1 end reading, and error_ tells them apart.
            if (count <= 0) {
                atEnd_ = true;
                count = 0;
            }
            buffer_.resize(static_cast<std::size_t>(count));
            continue;
        }
        std::size_t end = buffer_.find('\n', position_);
        if (end == std::string::npos) {
            line.append(buffer_, position_, std::string::npos);
            position_ = buffer_.size();
            continue;
        }
        line.append(buffer_, position_, end - position_);
        position_ = end + 1;
        return true;
    }
}

void ListingWriter::write(std::string_view text) {
    pending_ += text;
    // Text goes to writeBlock in blocks of at least 64 KiB. After the first failure, flush drops
    // further text and keeps that failure for finish.
    if (pending_.size() >= kBlock) flush();
}

void ListingWriter::flush() {
    if (error_.empty() && !pending_.empty()) error_ = writeBlock(pending_);
    pending_.clear();
}

std::string ListingWriter::finish() {
    flush();
    return error_.empty() ? syncAndName() : error_;
}

RecordStream::RecordStream(std::unique_ptr<ListingReader> reader) : reader_(std::move(reader)) { advance(); }

void RecordStream::advance() {
    current_.reset();
    std::string line;
    while (reader_ && !current_ && reader_->next(line)) {
        current_ = parser_.take(line);
        // take yields nothing for header lines, so the loop reads on until it gets a record,
        // damage or a valid end.
        if (parser_.state() == ListingParser::State::Damaged || parser_.whole()) return;
    }
}

ListingCheck checkListing(ListingReader& reader, bool headerOnly) {
    ListingParser parser;
    std::string line;
    while (reader.next(line)) {
        parser.take(line);
        if (parser.state() == ListingParser::State::Damaged) break;
        // Leaving Header without damage means the system line was read, so the header is whole.
        if (headerOnly && parser.state() != ListingParser::State::Header) return {true, parser.header(), ""};
    }
    if (!reader.error().empty()) return {false, parser.header(), "cannot read it: " + reader.error()};
    if (!parser.whole()) {
        return {false, parser.header(), parser.problem().empty() ? "it is cut short" : parser.problem()};
    }
    return {true, parser.header(), ""};
}

}  // namespace tavrix
