#pragma once
// The object model of the PDF files we write and its byte syntax.
//
// A Value is one of: integer, real, name, text string, array, dictionary,
// reference to an indirect object, or raw text written as it is. Indirect
// objects live in an ObjectTable that numbers them from 1 in the order they
// are registered; a stream is an indirect object with data.
//
// The append* routines are the single place where numbers and strings get
// their bytes; they never depend on the locale.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace th::pdf {

// Decimal integer.
void appendInt(std::string& out, long long v);
// A real rounded to two decimals; trailing zero decimals are dropped with
// the point when both are zero; a magnitude below 0.01 is written as "0".
void appendReal(std::string& out, double v);
// The value h / 100 written like appendReal: exact for canvas coordinates,
// which are whole multiples of 0.12 point.
void appendHundredths(std::string& out, long long h);
// "/" and the name; bytes 0..32 (the blank would end the name), 127..255 and
// the delimiters # % ( ) / < > [ ] { } become "#" and two uppercase
// hexadecimal digits.
void appendName(std::string& out, std::string_view name);
// "(" bytes ")" with ( ) \ escaped, 8 9 10 12 13 as \b \t \n \f \r and 0 as \000.
void appendTextString(std::string& out, std::string_view bytes);
// Four uppercase hexadecimal digits.
void appendHex4(std::string& out, unsigned v);

class Value;

struct Name {
    std::string text;
};
struct TextString {
    std::string bytes;
};
struct Ref {
    int number = 0;
};
struct Raw {
    std::string text;
};
using Array = std::vector<Value>;

// Entries in the order they were added; setting an existing key removes the
// old entry and appends the new one.
class Dict {
public:
    Dict& set(std::string key, Value v);
    // The value of key, or nullptr.
    Value* find(std::string_view key);
    const Value* find(std::string_view key) const;
    std::size_t size() const { return keys_.size(); }
    const std::string& key(std::size_t i) const { return keys_[i]; }
    const Value& value(std::size_t i) const;

private:
    std::vector<std::string> keys_;
    std::vector<Value> values_;
};

class Value {
public:
    using Variant = std::variant<long long, double, Name, TextString, Ref, Raw, Array, Dict>;

    Value() : v_(0LL) {}
    Value(int i) : v_(static_cast<long long>(i)) {}
    Value(long long i) : v_(i) {}
    Value(double d) : v_(d) {}
    Value(Name n) : v_(std::move(n)) {}
    Value(TextString s) : v_(std::move(s)) {}
    Value(Ref r) : v_(r) {}
    Value(Raw r) : v_(std::move(r)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dict d) : v_(std::move(d)) {}

    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }
    Dict* dict() { return std::get_if<Dict>(&v_); }
    const Dict* dict() const { return std::get_if<Dict>(&v_); }
    Array* array() { return std::get_if<Array>(&v_); }

    // True when the written form begins with a delimiter (name, string,
    // array, dictionary), so that no blank is needed before it.
    bool startsWithDelimiter() const;

    // Appends the written form.
    void write(std::string& out) const;

private:
    Variant v_;
};

inline Name name(std::string s) { return Name{std::move(s)}; }
inline Ref ref(int n) { return Ref{n}; }

// An indirect object: a value, and for a stream its data. The stream's
// /Length (and /Filter when compressed) are written by the file writer in
// front of the other dictionary entries.
struct IndirectObject {
    Value value;
    bool isStream = false;
    std::string data;
    bool isSet = false;  // false while its number is only reserved
};

// The objects of one file. Numbers are handed out by the table, from 1 in
// the order they are asked for; an object that others refer to before its
// value is known gets its number first (reserve) and its value later (set).
class ObjectTable {
public:
    // The next number, for an object given later with set or setStream.
    int reserve();
    void set(int number, Value v);
    void setStream(int number, Dict d, std::string data);
    // Reserves a number and sets its object in one step.
    int add(Value v);
    int addStream(Dict d, std::string data);
    IndirectObject& at(int number) { return objects_.at(index(number)); }
    const IndirectObject& at(int number) const { return objects_.at(index(number)); }
    Dict& dict(int number) { return *at(number).value.dict(); }
    int count() const { return static_cast<int>(objects_.size()); }
    // The first reserved number whose object was never set, or 0.
    int firstUnset() const;

private:
    static std::size_t index(int number) { return static_cast<std::size_t>(number) - 1; }
    std::vector<IndirectObject> objects_;
};

// zlib deflate at level 7 with the zlib wrapper (15-bit window, memory
// level 8, default strategy). Throws th::Error on failure.
std::string deflateData(std::string_view data);
// Streams of this many bytes or more are compressed.
inline constexpr std::size_t kCompressThreshold = 100;

}  // namespace th::pdf
