// Turns the message catalogue (src/model/l10n/catalogue.json) into C++: one
// source with the tables of every language and one accessor per key, and a
// header declaring the accessors (qv::msg::dashboard(), qv::msg::nullTip(label)).
// It refuses a catalogue that the lookup could not serve soundly, so a slip in
// the data file fails the build instead of showing a wrong text:
//   catalogue_gen <catalogue.json> <out.cpp> <out.h> <expected key count>
// Built for the host and run by the build; standard library and JSON only.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// The table order of the lookup (model/l10n/catalogue.h, CatalogueLanguage).
const std::array<std::string, 4> kLanguages{"en", "ja", "ru", "zh_CN"};
// The plural forms the lookup knows, in the order of PluralForm.
const std::array<std::string, 4> kForms{"other", "one", "few", "many"};
// Arguments every caller would pass the same value: the accessor fills them in.
const std::map<std::string, std::string> kFixedArguments{{"appName", "Quorvel"}};

std::vector<std::string> errors;

void fail(const std::string &key, const std::string &what) { errors.push_back(key + ": " + what); }

bool isIdentifier(const std::string &s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0]))))
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The argument names a text places, in order of appearance: "{label}".
std::vector<std::string> placeholders(const std::string &text)
{
    std::vector<std::string> names;
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        const size_t close = text.find('}', open);
        if (close == std::string::npos)
            break;
        names.push_back(text.substr(open + 1, close - open - 1));
    }
    return names;
}

std::string literal(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

const std::set<std::string> kCppKeywords{
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    // Names Qt or the C library define as macros or that read as such.
    "emit", "signals", "slots", "foreach", "forever", "major", "minor", "unix", "linux"};

std::string accessorName(const std::string &key) { return kCppKeywords.count(key) ? key + "_" : key; }

struct Message {
    std::string key;
    std::vector<std::string> args;
    // [language][form]; empty optional is "absent".
    std::array<std::array<std::pair<bool, std::string>, 4>, 4> forms{};
};

void checkText(const Message &m, const std::string &lang, const std::string &form, const std::string &text)
{
    const std::set<std::string> declared(m.args.begin(), m.args.end());
    std::set<std::string> used;
    for (const std::string &name : placeholders(text)) {
        if (!declared.count(name))
            fail(m.key, lang + (form.empty() ? "" : "/" + form) + " places {" + name + "}, which is not an argument");
        used.insert(name);
    }
    // English one-forms are fixed texts ("1 day ago"); every other text shows
    // each of its arguments.
    const bool fixedOne = form == "one" && lang == "en";
    if (!fixedOne)
        for (const std::string &name : m.args)
            if (!used.count(name))
                fail(m.key, lang + (form.empty() ? "" : "/" + form) + " leaves out {" + name + "}");
}

Message readMessage(const std::string &key, const json &value)
{
    Message m;
    m.key = key;
    if (!isIdentifier(key))
        fail(key, "a key is letters, digits and underscores, starting with a letter");
    if (!value.is_object()) {
        fail(key, "expected an object of languages");
        return m;
    }
    for (const auto &[field, v] : value.items()) {
        if (field == "args") {
            if (!v.is_array() || v.empty()) {
                fail(key, "\"args\" is a non-empty list of argument names");
                continue;
            }
            for (const json &a : v) {
                if (!a.is_string() || !isIdentifier(a.get<std::string>()))
                    fail(key, "an argument name is an identifier");
                else if (std::find(m.args.begin(), m.args.end(), a.get<std::string>()) != m.args.end())
                    fail(key, "argument " + a.get<std::string>() + " is named twice");
                else
                    m.args.push_back(a.get<std::string>());
            }
            continue;
        }
        if (std::find(kLanguages.begin(), kLanguages.end(), field) == kLanguages.end())
            fail(key, "unknown language \"" + field + "\"");
    }
    const bool counted = m.args.size() == 1 && m.args.front() == "count";
    for (size_t l = 0; l < kLanguages.size(); ++l) {
        const std::string &lang = kLanguages[l];
        if (!value.contains(lang)) {
            fail(key, "no " + lang + " text (a language without a translation holds the English text)");
            continue;
        }
        const json &t = value.at(lang);
        if (t.is_string()) {
            m.forms[l][0] = {true, t.get<std::string>()};
            checkText(m, lang, "", t.get<std::string>());
        } else if (t.is_object()) {
            if (!counted)
                fail(key, lang + " has plural forms, which only a message of one argument \"count\" takes");
            for (const auto &[form, text] : t.items()) {
                const auto at = std::find(kForms.begin(), kForms.end(), form);
                if (at == kForms.end() || !text.is_string()) {
                    fail(key, lang + ": plural forms are texts under one, few, many and other");
                    continue;
                }
                m.forms[l][at - kForms.begin()] = {true, text.get<std::string>()};
                checkText(m, lang, form, text.get<std::string>());
            }
            if (!m.forms[l][0].first)
                fail(key, lang + ": plural forms need \"other\"");
        } else {
            fail(key, lang + ": a text or an object of plural forms");
        }
    }
    return m;
}

std::string argumentType(const std::string &name) { return name == "count" ? "qint64" : "const QString &"; }

void writeIfChanged(const std::string &path, const std::string &content)
{
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream old;
        old << in.rdbuf();
        if (in && old.str() == content)
            return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        std::cerr << "catalogue_gen: cannot write " << path << "\n";
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::cerr << "usage: catalogue_gen <catalogue.json> <out.cpp> <out.h> <expected key count>\n";
        return 2;
    }
    const std::string source = argv[1];
    const size_t expected = std::stoul(argv[4]);
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << source << ": cannot read\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    // A key written twice would silently keep only its last text.
    std::set<std::string> seen;
    json doc;
    try {
        doc = json::parse(text.str(), [&](int depth, json::parse_event_t event, json &parsed) {
            if (depth == 1 && event == json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second)
                fail(parsed.get<std::string>(), "written twice");
            return true;
        });
    } catch (const json::exception &e) {
        std::cerr << source << ": " << e.what() << "\n";
        return 1;
    }
    if (!doc.is_object()) {
        std::cerr << source << ": expected an object of keys\n";
        return 1;
    }

    std::vector<Message> messages;
    for (const auto &[key, value] : doc.items())
        messages.push_back(readMessage(key, value));
    std::sort(messages.begin(), messages.end(), [](const Message &a, const Message &b) { return a.key < b.key; });
    if (messages.size() != expected)
        errors.push_back("the catalogue holds " + std::to_string(messages.size()) + " keys, the build expects "
                         + std::to_string(expected) + " (change the count in src/model/CMakeLists.txt with the keys)");
    std::set<std::string> accessors;
    for (const Message &m : messages)
        if (!accessors.insert(accessorName(m.key)).second)
            fail(m.key, "its accessor name is taken by another key");

    if (!errors.empty()) {
        for (const std::string &e : errors)
            std::cerr << source << ": " << e << "\n";
        return 1;
    }

    std::ostringstream cpp;
    cpp << "// Generated from src/model/l10n/catalogue.json by scripts/catalogue_gen.cpp. Do not edit.\n"
           "#include \"model/l10n/msg.h\"\n"
           "#include \"model/l10n/catalogue.h\"\n"
           "#include \"model/messages.h\"\n\n"
           "namespace qv {\n\nnamespace {\n\n"
           "const CatalogueEntry kCatalogueEntries[] = {\n";
    for (const Message &m : messages) {
        std::string args;
        for (const std::string &a : m.args)
            args += (args.empty() ? "" : ",") + a;
        cpp << "    {" << literal(m.key) << ", " << literal(args) << ", {";
        for (size_t l = 0; l < kLanguages.size(); ++l) {
            cpp << (l ? ", {" : "{");
            for (size_t f = 0; f < kForms.size(); ++f)
                cpp << (f ? ", " : "") << (m.forms[l][f].first ? literal(m.forms[l][f].second) : "nullptr");
            cpp << "}";
        }
        cpp << "}},\n";
    }
    cpp << "};\n\n} // namespace\n\n"
           "std::span<const CatalogueEntry> catalogueEntries() { return kCatalogueEntries; }\n\n"
           "namespace msg {\n\n";

    std::ostringstream h;
    h << "#pragma once\n"
         "// Generated from src/model/l10n/catalogue.json by scripts/catalogue_gen.cpp. Do not edit.\n"
         "// One accessor per message key: the text of the current language, with the\n"
         "// arguments placed and the plural form chosen. A key that is a C++ keyword\n"
         "// gets a trailing underscore (msg::delete_()).\n\n"
         "#include <QtGlobal>\n\nclass QString;\n\nnamespace qv::msg {\n\n";
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        std::string params;
        std::string values;
        for (const std::string &a : m.args) {
            const auto fixed = kFixedArguments.find(a);
            if (fixed != kFixedArguments.end()) {
                values += (values.empty() ? "" : ", ") + std::string("QStringLiteral(") + literal(fixed->second) + ")";
                continue;
            }
            params += (params.empty() ? "" : ", ") + argumentType(a) + (argumentType(a).back() == '&' ? "" : " ") + a;
            values += (values.empty() ? "" : ", ") + (a == "count" ? "QString::number(" + a + ")" : a);
        }
        const std::string signature = "QString " + accessorName(m.key) + "(" + params + ")";
        h << signature << ";\n";
        cpp << signature << " { return ";
        const bool plural = m.args.size() == 1 && m.args.front() == "count";
        if (m.args.empty())
            cpp << "catalogueText(" << i << ")";
        else if (plural)
            cpp << "cataloguePlural(" << i << ", count)";
        else
            cpp << "catalogueFormat(" << i << ", {" << values << "})";
        cpp << "; }\n";
    }
    h << "\n} // namespace qv::msg\n";
    cpp << "\n} // namespace msg\n\n} // namespace qv\n";

    writeIfChanged(argv[2], cpp.str());
    writeIfChanged(argv[3], h.str());
    return 0;
}
