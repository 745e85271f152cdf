/*
 * Reads JSON text into a tree of values and writes such a tree back as text. Parse runs a
 * recursive-descent Reader over the whole input: ReadValue picks a reader by the first character,
 * and objects and arrays call back into it for their contents. Strings are held as UTF-16 in
 * memory; the input is taken as UTF-8. Objects keep keys_ and items_ in step, so the key at an
 * index belongs to the item at the same index, and members are written in the order they were
 * first set.
 */
#include "json.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace json {

namespace {

// One lasting null, so that operator[] can return a reference even when the key is missing.
const Value& NullValue() {
    static const Value null;
    return null;
}

void WriteString(const std::wstring& s, std::string& out) {
    out += '"';
    for (wchar_t c : s) {
        switch (c) {
            // clang-format off
            case L'"': out += "\\\""; break;
            case L'\\': out += "\\\\"; break;
            case L'\r': out += "\\r"; break;
            case L'\n': out += "\\n"; break;
            case L'\t': out += "\\t"; break;
            // clang-format on
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    // Backslash, u, four digits and the null make 7 characters; the mask keeps the
                    // number at four digits.
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c) & 0xffffu);
                    out += escape;
                }
        }
    }
    out += '"';
}

// Keeps a reference to the text and a position in it, so the text must outlive the reader. Each
// method leaves pos_ just behind what it has consumed.
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    Value ReadDocument() {
        Value v = ReadValue();
        SkipBlanks();
        // Anything but blanks after the first value is an error, so "1 2" is refused.
        if (pos_ != text_.size()) Fail("trailing characters");
        return v;
    }

private:
    // Throws, so no caller has to handle a failed read; the position in the message is a byte
    // offset.
    [[noreturn]] void Fail(const char* what) {
        throw std::runtime_error(std::string("bad JSON: ") + what + " at " + std::to_string(pos_));
    }
    void SkipBlanks() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
    }
    // Blanks are skipped even when the answer is false, but the character itself is consumed only
    // on a match.
    bool Take(char c) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Skips no blanks, since ReadValue has done so already. pos_ never passes the end of the text
    // there, so compare does not throw.
    bool TakeWord(const char* word) {
        const std::string w(word);
        if (text_.compare(pos_, w.size(), w) == 0) {
            pos_ += w.size();
            return true;
        }
        return false;
    }

    Value ReadValue() {
        SkipBlanks();
        if (pos_ >= text_.size()) Fail("unexpected end");
        const char c = text_[pos_];
        if (c == '{') return ReadObject();
        if (c == '[') return ReadArray();
        if (c == '"') return Value(ReadString());
        if (TakeWord("true")) return Value(true);
        if (TakeWord("false")) return Value(false);
        if (TakeWord("null")) return Value();
        // Whatever matches no other form lands here, and ReadNumber reports it if it is not a
        // number either.
        return ReadNumber();
    }

    // Called with pos_ on the opening brace. A repeated key overwrites the earlier value, because
    // Set replaces it. After a comma another key is required, so a trailing comma fails.
    Value ReadObject() {
        Value v = Value::Object();
        ++pos_;
        if (Take('}')) return v;
        do {
            SkipBlanks();
            if (pos_ >= text_.size() || text_[pos_] != '"') Fail("expected a key");
            const std::wstring key = ReadString();
            if (!Take(':')) Fail("expected ':'");
            v.Set(std::string(key.begin(), key.end()), ReadValue());
        } while (Take(','));
        if (!Take('}')) Fail("expected '}'");
        return v;
    }

    Value ReadArray() {
        Value v = Value::Array();
        ++pos_;
        if (Take(']')) return v;
        do {
            // After a comma a value must follow: for "[1,]" ReadValue meets the bracket and
            // ReadNumber fails.
            v.Push(ReadValue());
        } while (Take(','));
        if (!Take(']')) Fail("expected ']'");
        return v;
    }

    unsigned ReadHex4() {
        // Checked once for all four digits, so the loop can read without testing for the end.
        if (pos_ + 4 > text_.size()) Fail("short \\u escape");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            // Each digit moves the earlier ones up by four bits: "00e9" passes through 0, 0, 0xe
            // and ends as 0xe9.
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= static_cast<unsigned>(h - 'A' + 10);
            else
                Fail("bad hex digit");
        }
        return code;
    }

    // Bytes above 127 are taken as UTF-8.
    void AppendUtf8(std::wstring& out) {
        const unsigned char lead = static_cast<unsigned char>(text_[pos_++]);
        // The lead byte tells how many continuation bytes follow; each of them adds six bits. For
        // C3 A9, extra is 1 and the code is (0x03 << 6) | 0x29 = 0xE9.
        int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
        unsigned code = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0fu : extra == 1 ? lead & 0x1fu : lead;
        for (; extra > 0 && pos_ < text_.size(); --extra)
            code = (code << 6) | (static_cast<unsigned char>(text_[pos_++]) & 0x3fu);
        if (code >= 0x10000) {
            // Splits the code into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D
            // give D83D and whose lower ten bits 0x200 give DE00.
            code -= 0x10000;
            out += static_cast<wchar_t>(0xd800 + (code >> 10));
            out += static_cast<wchar_t>(0xdc00 + (code & 0x3ff));
        } else {
            out += static_cast<wchar_t>(code);
        }
    }

    // Called with pos_ on the opening quote and returns behind the closing one.
    std::wstring ReadString() {
        ++pos_;
        std::wstring out;
        for (;;) {
            if (pos_ >= text_.size()) Fail("unterminated string");
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            // Must come before pos_ is advanced, because AppendUtf8 reads the lead byte itself.
            if (static_cast<unsigned char>(c) >= 0x80) {
                AppendUtf8(out);
                continue;
            }
            ++pos_;
            if (c != '\\') {
                out += static_cast<wchar_t>(c);
                continue;
            }
            if (pos_ >= text_.size()) Fail("unterminated escape");
            const char e = text_[pos_++];
            switch (e) {
                // clang-format off
                case '"': out += L'"'; break;
                case '\\': out += L'\\'; break;
                case '/': out += L'/'; break;
                case 'b': out += L'\b'; break;
                case 'f': out += L'\f'; break;
                case 'n': out += L'\n'; break;
                case 'r': out += L'\r'; break;
                case 't': out += L'\t'; break;
                // Adds one UTF-16 unit per escape, so a surrogate pair written as two escapes
                // joins up without special treatment.
                case 'u': out += static_cast<wchar_t>(ReadHex4()); break;
                default: Fail("bad escape");
            }
            // clang-format on
        }
    }

    // Collects the longest run of characters that can occur in a number and leaves the conversion
    // to std::stod, which throws its own exceptions when it cannot convert the run.
    Value ReadNumber() {
        const size_t start = pos_;
        while (pos_ < text_.size() && std::string("+-0123456789.eE").find(text_[pos_]) != std::string::npos) ++pos_;
        if (start == pos_) Fail("unexpected character");
        return Value(std::stod(text_.substr(start, pos_ - start)));
    }

    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

// A missing key yields null instead of an error, and so does a value without keys, so lookups can
// be chained. Use Has to tell a missing key from one set to null.
const Value& Value::operator[](const std::string& key) const {
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return items_[i];
    return NullValue();
}

bool Value::Has(const std::string& key) const {
    for (const auto& k : keys_)
        if (k == key) return true;
    return false;
}

// An existing key keeps its place and only its value changes. Returns the value itself, so calls
// can be chained.
Value& Value::Set(const std::string& key, Value value) {
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            items_[i] = std::move(value);
            return *this;
        }
    }
    keys_.push_back(key);
    items_.push_back(std::move(value));
    return *this;
}

// Adds an item without a key, so it is meant for arrays; on an object it would put keys_ and
// items_ out of step.
Value& Value::Push(Value value) {
    items_.push_back(std::move(value));
    return *this;
}

std::string Value::Write() const {
    std::string out;
    WriteTo(out);
    return out;
}

void Value::WriteTo(std::string& out) const {
    switch (kind_) {
        case Kind::Null:
            out += "null";
            break;
        case Kind::Bool:
            out += bool_ ? "true" : "false";
            break;
        // Whole numbers below 1e15 are written without point or exponent, so 3.0 becomes 3. Others
        // get 17 significant digits, enough to read back the same double: 0.1 becomes
        // 0.10000000000000001.
        case Kind::Number: {
            char buffer[32];
            if (std::floor(number_) == number_ && std::fabs(number_) < 1e15)
                std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(number_));
            else
                std::snprintf(buffer, sizeof buffer, "%.17g", number_);
            out += buffer;
            break;
        }
        case Kind::String:
            WriteString(string_, out);
            break;
        case Kind::Array:
            out += '[';
            for (size_t i = 0; i < items_.size(); ++i) {
                if (i) out += ',';
                items_[i].WriteTo(out);
            }
            out += ']';
            break;
        case Kind::Object:
            out += '{';
            for (size_t i = 0; i < items_.size(); ++i) {
                if (i) out += ',';
                // Widened so that keys go through the same escaping as string values.
                WriteString(std::wstring(keys_[i].begin(), keys_[i].end()), out);
                out += ':';
                items_[i].WriteTo(out);
            }
            out += '}';
            break;
    }
}

Value Parse(const std::string& text) { return Reader(text).ReadDocument(); }

}  // namespace json
