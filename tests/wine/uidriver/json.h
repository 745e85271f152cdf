#pragma once
// A tiny JSON value with a reader and a writer, enough for one request or
// response per line. Strings are UTF-16 inside; the writer emits ASCII only
// (\uXXXX for the rest), so the pipe carries no code-page questions.
#include <cstdint>
#include <string>
#include <vector>

namespace json {

class Value {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : kind_(Kind::Bool), bool_(b) {}
    Value(int n) : kind_(Kind::Number), number_(n) {}
    Value(long n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
    Value(unsigned long n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
    Value(unsigned n) : kind_(Kind::Number), number_(n) {}
    Value(long long n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
    Value(unsigned long long n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
    Value(double n) : kind_(Kind::Number), number_(n) {}
    Value(const wchar_t* s) : kind_(Kind::String), string_(s) {}
    Value(std::wstring s) : kind_(Kind::String), string_(std::move(s)) {}
    Value(const char* s) : kind_(Kind::String), string_(s, s + std::char_traits<char>::length(s)) {}

    static Value Array() {
        Value v;
        v.kind_ = Kind::Array;
        return v;
    }
    static Value Object() {
        Value v;
        v.kind_ = Kind::Object;
        return v;
    }

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool AsBool(bool fallback = false) const { return kind_ == Kind::Bool ? bool_ : fallback; }
    double AsNumber(double fallback = 0) const { return kind_ == Kind::Number ? number_ : fallback; }
    const std::wstring& AsString() const { return string_; }
    const std::vector<Value>& Items() const { return items_; }

    // Object members; a missing member reads as null.
    const Value& operator[](const std::string& key) const;
    bool Has(const std::string& key) const;
    Value& Set(const std::string& key, Value value);
    Value& Push(Value value);

    std::string Write() const;

private:
    void WriteTo(std::string& out) const;

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    double number_ = 0;
    std::wstring string_;
    std::vector<Value> items_;
    std::vector<std::string> keys_;
};

// Throws std::runtime_error on malformed input.
Value Parse(const std::string& text);

}  // namespace json
