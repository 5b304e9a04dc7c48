#pragma once
// Fault-injecting wrappers around the card's data file and a database file:
// they record the order of the writes and flushes of both and can fail a
// database write or flush on demand.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/fileio.h"

namespace dbtest {

// Records the order of durable writes of both files.
struct Events {
    std::vector<std::string> list;
    // Reads of the card's data file: (offset, length).
    std::vector<std::pair<std::uint64_t, std::size_t>> cardReads;
    int failDbWritesAfter = -1;  // -1: never
    bool failDbFlush = false;
};

// Reads and sizes pass through to the wrapped file.
class PassThroughFile : public th::RandomFile {
public:
    PassThroughFile(std::unique_ptr<th::RandomFile> f, Events& e) : f_(std::move(f)), e_(e) {}
    const std::string& path() const override { return f_->path(); }
    std::uint64_t size() const override { return f_->size(); }
    std::size_t readAt(std::uint64_t o, th::MutableByteSpan out) const override { return f_->readAt(o, out); }

protected:
    std::unique_ptr<th::RandomFile> f_;
    Events& e_;
};

class RecordingDbFile final : public PassThroughFile {
public:
    using PassThroughFile::PassThroughFile;
    void writeAt(std::uint64_t o, th::ByteSpan in) override {
        if (e_.failDbWritesAfter == 0) throw th::Error(th::ErrorCode::Io, "Ошибка записи (проверка)", path(), 0);
        if (e_.failDbWritesAfter > 0) --e_.failDbWritesAfter;
        e_.list.push_back("db.write");
        f_->writeAt(o, in);
    }
    void resize(std::uint64_t n) override {
        e_.list.push_back("db.resize");
        f_->resize(n);
    }
    void flush() override {
        if (e_.failDbFlush) throw th::Error(th::ErrorCode::Io, "Ошибка сброса на диск (проверка)", path(), 0);
        e_.list.push_back("db.flush");
        f_->flush();
    }
};

class RecordingCardFile final : public PassThroughFile {
public:
    using PassThroughFile::PassThroughFile;
    std::size_t readAt(std::uint64_t o, th::MutableByteSpan out) const override {
        e_.cardReads.emplace_back(o, out.size());
        return f_->readAt(o, out);
    }
    void writeAt(std::uint64_t o, th::ByteSpan in) override {
        e_.list.push_back("card.write");
        f_->writeAt(o, in);
    }
    void flush() override {
        e_.list.push_back("card.flush");
        f_->flush();
    }
};

// The events without the database's writes and growth.
inline std::vector<std::string> durableSteps(const Events& e) {
    std::vector<std::string> steps;
    for (const auto& s : e.list)
        if (s != "db.write" && s != "db.resize") steps.push_back(s);
    return steps;
}

}  // namespace dbtest
