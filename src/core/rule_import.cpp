#include "core/rule_import.h"

#include "model/l10n/msg.h"
#include "model/util_ids.h"

#include <yaml-cpp/yaml.h>

#include <regex>

namespace qv {

namespace {

[[noreturn]] void fail(const char *message)
{
    throw formatError(QString::fromLatin1(message));
}

// A plain YAML scalar that the reader resolves to null, a boolean or a
// number (YAML 1.2 core schema) is not a rule text; quoted scalars always are.
bool isPlainText(const std::string &s)
{
    static const std::regex nonText(R"(^(?:~|null|Null|NULL|true|True|TRUE|false|False|FALSE)"
                                    R"(|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)"
                                    R"(|[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?)"
                                    R"(|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$)",
                                    std::regex::optimize);
    return !s.empty() && !std::regex_match(s, nonText);
}

Json elementOf(const YAML::Node &node)
{
    if (node.IsScalar()) {
        // Quoted scalars carry the non-specific tag "!".
        if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str" || isPlainText(node.Scalar()))
            return node.Scalar();
        return nullptr; // any non-text scalar; only its kind matters here
    }
    if (node.IsSequence())
        return Json::array();
    if (node.IsMap())
        return Json::object();
    return nullptr;
}

// The rules list of a YAML text, or null when there is none.
std::optional<std::vector<Json>> yamlRulesList(const std::string &text)
{
    std::vector<YAML::Node> documents;
    try {
        documents = YAML::LoadAll(text);
    } catch (const YAML::Exception &e) {
        throw formatError(toQString(e.msg));
    }
    if (documents.size() > 1)
        fail("Only expected one document.");
    YAML::Node value = documents.empty() ? YAML::Node() : documents.front();
    if (value.IsMap())
        value = value["rules"];
    if (!value.IsDefined() || !value.IsSequence())
        return std::nullopt;
    if (value.size() == 0 || value.size() > size_t(kMaxImportedRules))
        return std::nullopt;
    std::vector<Json> out;
    out.reserve(value.size());
    for (const auto &item : value)
        out.push_back(elementOf(item));
    return out;
}

bool closesBeforeOpening(const QString &line)
{
    int depth = 0;
    for (const QChar c : line) {
        if (c == u'(')
            ++depth;
        else if (c == u')' && --depth < 0)
            return true;
    }
    return false;
}

} // namespace

Rule parseImportedRuleEntry(const QString &line)
{
    const std::optional<QStringList> split = splitRuleLine(line);
    // A ")" before its "(" is unbalanced; a "(" left open is an invalid rule.
    if (!split)
        fail(closesBeforeOpening(line) ? "Unbalanced rule" : "Invalid rule");
    QStringList parts;
    for (const QString &p : *split)
        parts << p.trimmed();
    if (parts.size() < 3)
        fail("Invalid rule");
    for (const QString &p : parts)
        if (p.isEmpty())
            fail("Invalid rule");

    std::optional<RuleAction> type;
    for (RuleAction a : dialogRuleTypes())
        if (coreName(a) == parts[0]) {
            type = a;
            break;
        }
    if (!type)
        fail("Unsupported added rule");

    bool src = false;
    bool noResolve = false;
    for (qsizetype i = 3; i < parts.size(); ++i) {
        bool &flag = parts[i] == u"src" ? src : noResolve;
        if ((parts[i] != u"src" && parts[i] != u"no-resolve") || flag)
            fail("Invalid rule flags");
        flag = true;
    }
    if ((src || noResolve) && !hasParams(*type))
        fail("Invalid rule flags");

    Rule rule;
    rule.id = generateTimeBasedId();
    rule.ruleAction = *type;
    rule.content = parts[1];
    rule.ruleTarget = parts[2];
    rule.noResolve = noResolve;
    rule.src = src;
    return rule;
}

Rule parseImportedRuleEntry(const Json &element)
{
    if (!element.is_string())
        fail("Expected a rule string");
    return parseImportedRuleEntry(toQString(element.get_ref<const std::string &>()));
}

std::vector<Rule> parseImportedRules(const QString &text)
{
    if (text.size() > kMaxRuleImportChars)
        throw formatError(msg::importTooLarge());

    const QString trimmed = text.trimmed();
    const QStringList lines = trimmed.split(u'\n');
    QStringList kept;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#') && line != u"---")
            kept << line;
    }
    const QString cleaned = kept.join(u'\n');

    std::optional<std::vector<Json>> elements;
    if (cleaned.startsWith(QStringLiteral("rules:")) || cleaned.startsWith(QStringLiteral("- "))
        || cleaned.startsWith(u'[')) {
        elements = yamlRulesList(cleaned.toStdString());
    } else {
        // Plain lines: "---" stays and fails as a rule, so a stray document
        // marker is reported rather than silently dropped.
        std::vector<Json> plain;
        for (const QString &raw : lines) {
            const QString line = raw.trimmed();
            if (!line.isEmpty() && !line.startsWith(u'#'))
                plain.emplace_back(line.toStdString());
        }
        if (!plain.empty() && plain.size() <= size_t(kMaxImportedRules))
            elements = std::move(plain);
    }
    if (!elements)
        fail("Expected a nonempty rules list");

    std::vector<Rule> rules;
    rules.reserve(elements->size());
    for (const Json &e : *elements)
        rules.push_back(parseImportedRuleEntry(e));
    return rules;
}

} // namespace qv
