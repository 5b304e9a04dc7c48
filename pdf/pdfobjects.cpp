/*
 * Gives PDF values their bytes and holds the numbered indirect objects of one file. The append
 * functions format integers and two-decimal numbers with to_chars and fixed digit tables, so the
 * locale never enters. Value::write dispatches on the variant and recurses into arrays and
 * dictionaries, putting a blank between tokens only where the next one does not begin with a
 * delimiter. ObjectTable numbers objects by their 1-based position in its vector, so numbers are
 * handed out strictly in order of reserve or add. deflateData compresses a stream's data in one
 * zlib call.
 */
#include "pdf/pdfobjects.h"

#include <zlib.h>

#include <charconv>
#include <cmath>

#include "common/error.h"

namespace th::pdf {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isNameDelimiter(unsigned char c) {
    switch (c) {
    case '#': case '%': case '(': case ')': case '/': case '<': case '>':
    case '[': case ']': case '{': case '}':
        return true;
    default:
        return false;
    }
}

}  // namespace

void appendInt(std::string& out, long long v) {
    char buf[24];
    // 24 bytes hold any long long, whose longest form with sign is 20 characters.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Writes h hundredths with at most two decimals: 1200 gives "12", 1250 gives "12.5", -5 gives
// "-0.05".
void appendHundredths(std::string& out, long long h) {
    if (h == 0) {
        out.push_back('0');
        return;
    }
    // Negated in unsigned arithmetic, so the most negative long long gets its magnitude without
    // signed overflow.
    unsigned long long a = h < 0 ? 0ULL - static_cast<unsigned long long>(h)
                                 : static_cast<unsigned long long>(h);
    if (h < 0) out.push_back('-');
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, a / 100);
    out.append(buf, res.ptr);
    unsigned frac = static_cast<unsigned>(a % 100);
    if (frac != 0) {
        out.push_back('.');
        out.push_back(static_cast<char>('0' + frac / 10));
        // The second decimal is written only when non-zero: 1250 has frac 50 and yields "12.5".
        if (frac % 10 != 0) out.push_back(static_cast<char>('0' + frac % 10));
    }
}

void appendReal(std::string& out, double v) {
    // NaN, infinities and any magnitude under 0.01 are written as "0", never as "-0".
    if (!std::isfinite(v) || std::fabs(v) < 0.01) {
        out.push_back('0');
        return;
    }
    // Far beyond any page coordinate; kept inside the range of long long.
    constexpr double kLimit = 1e15;
    // Clamping keeps v × 100 well inside long long before llround.
    if (v > kLimit) v = kLimit;
    if (v < -kLimit) v = -kLimit;
    appendHundredths(out, std::llround(v * 100.0));
}

void appendName(std::string& out, std::string_view name) {
    out.push_back('/');
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        // A blank, for example, becomes "#20"; ordinary printable bytes pass unchanged.
        if (c <= 32 || c >= 127 || isNameDelimiter(c)) {
            out.push_back('#');
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
}

void appendTextString(std::string& out, std::string_view bytes) {
    out.push_back('(');
    for (char ch : bytes) {
        switch (ch) {
        case '(': case ')': case '\\':
            out.push_back('\\');
            out.push_back(ch);
            break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        // Three octal digits, so a digit that follows cannot be read as part of the escape.
        case '\0': out += "\\000"; break;
        // All other bytes, including those of 128 and above, are copied as they are.
        default: out.push_back(ch);
        }
    }
    out.push_back(')');
}

void appendHex4(std::string& out, unsigned v) {
    out.push_back(kHexDigits[(v >> 12) & 15]);
    out.push_back(kHexDigits[(v >> 8) & 15]);
    out.push_back(kHexDigits[(v >> 4) & 15]);
    out.push_back(kHexDigits[v & 15]);
}

// A linear search; replacing a key erases the old entry and appends the new one, so the key moves
// to the end of the written order.
Dict& Dict::set(std::string key, Value v) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
            values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    keys_.push_back(std::move(key));
    values_.push_back(std::move(v));
    return *this;
}

Value* Dict::find(std::string_view key) {
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return &values_[i];
    return nullptr;
}

const Value* Dict::find(std::string_view key) const {
    // Reuses the non-const search, which changes nothing.
    return const_cast<Dict*>(this)->find(key);
}

const Value& Dict::value(std::size_t i) const { return values_[i]; }

bool Value::startsWithDelimiter() const {
    return std::holds_alternative<Name>(v_) || std::holds_alternative<TextString>(v_) ||
           std::holds_alternative<Array>(v_) || std::holds_alternative<Dict>(v_);
}

void Value::write(std::string& out) const {
    struct Writer {
        std::string& out;
        void operator()(long long i) const { appendInt(out, i); }
        void operator()(double d) const { appendReal(out, d); }
        void operator()(const Name& n) const { appendName(out, n.text); }
        void operator()(const TextString& s) const { appendTextString(out, s.bytes); }
        void operator()(const Ref& r) const {
            appendInt(out, r.number);
            out += " 0 R";
        }
        void operator()(const Raw& r) const { out += r.text; }
        void operator()(const Array& a) const {
            out.push_back('[');
            for (std::size_t i = 0; i < a.size(); ++i) {
                // Blanks only between tokens that need them: {0, 0, 595, 842} writes "[0 0 595
                // 842]" and {name("PDF"), name("Text")} writes "[/PDF/Text]".
                if (i > 0 && !a[i].startsWithDelimiter()) out.push_back(' ');
                a[i].write(out);
            }
            out.push_back(']');
        }
        void operator()(const Dict& d) const {
            out += "<<";
            for (std::size_t i = 0; i < d.size(); ++i) {
                appendName(out, d.key(i));
                // Keys are written as names, so "<</Type/Page/Count 1>>" needs a blank only before
                // the integer.
                if (!d.value(i).startsWithDelimiter()) out.push_back(' ');
                d.value(i).write(out);
            }
            out += ">>";
        }
    };
    std::visit(Writer{out}, v_);
}

// Appends an unset object; the new size is its 1-based number.
int ObjectTable::reserve() {
    objects_.emplace_back();
    return count();
}

void ObjectTable::set(int number, Value v) {
    // at uses vector::at, so a number outside 1..count() throws std::out_of_range.
    IndirectObject& o = at(number);
    o.value = std::move(v);
    o.isStream = false;
    // Clears any stream data, so an object turned from stream into plain value keeps no stale
    // bytes.
    o.data.clear();
    o.isSet = true;
}

void ObjectTable::setStream(int number, Dict d, std::string data) {
    IndirectObject& o = at(number);
    o.value = Value(std::move(d));
    o.isStream = true;
    o.data = std::move(data);
    o.isSet = true;
}

int ObjectTable::add(Value v) {
    int n = reserve();
    set(n, std::move(v));
    return n;
}

int ObjectTable::addStream(Dict d, std::string data) {
    int n = reserve();
    setStream(n, std::move(d), std::move(data));
    return n;
}

int ObjectTable::firstUnset() const {
    for (std::size_t i = 0; i < objects_.size(); ++i)
        if (!objects_[i].isSet) return static_cast<int>(i) + 1;
    return 0;
}

std::string deflateData(std::string_view data) {
    // The size cap keeps the casts to zlib's uLong and uInt below from cutting the length.
    if (data.size() > 0x7FFFFFFFu) throw Error(ErrorCode::Range, "pdf.stream-too-large");
    z_stream zs{};
    if (deflateInit2(&zs, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error(ErrorCode::Io, "pdf.deflate");
    std::string out;
    // Sized with deflateBound, so a single deflate call with Z_FINISH can complete; anything other
    // than Z_STREAM_END is a failure.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // total_out is read before deflateEnd frees the stream state.
    std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw Error(ErrorCode::Io, "pdf.deflate");
    // Trims the buffer to the bytes actually produced.
    out.resize(produced);
    return out;
}

}  // namespace th::pdf
