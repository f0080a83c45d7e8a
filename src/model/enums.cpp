#include "model/enums.h"

#include <array>

namespace qv {

namespace detail {
std::vector<QString> splitNames(std::string_view list)
{
    std::vector<QString> out;
    const QString all = QString::fromUtf8(list.data(), qsizetype(list.size()));
    for (const QString &part : all.split(u','))
        out.push_back(part.trimmed());
    return out;
}
} // namespace detail

QString joinedNames(const std::vector<QString> &names)
{
    QStringList l;
    for (const auto &n : names)
        l << n;
    return l.join(QStringLiteral(", "));
}

DecodeError enumValueMissing(const std::vector<QString> &supported)
{
    return argumentError(QStringLiteral("A value must be provided. Supported values: ") + joinedNames(supported));
}

DecodeError enumValueUnsupported(const QString &value, const std::vector<QString> &supported)
{
    return argumentError(u'`' + value + QStringLiteral("` is not one of the supported values: ") + joinedNames(supported));
}

QString coreName(RuleAction action)
{
    QString n = enumName(action);
    n.replace(u'_', u'-');
    return n;
}

bool hasParams(RuleAction action)
{
    switch (action) {
    case RuleAction::GEOIP:
    case RuleAction::IP_ASN:
    case RuleAction::SRC_IP_ASN:
    case RuleAction::IP_CIDR:
    case RuleAction::IP_CIDR6:
    case RuleAction::IP_SUFFIX:
    case RuleAction::RULE_SET:
        return true;
    default:
        return false;
    }
}

const std::vector<RuleAction> &dialogRuleTypes()
{
    static const std::vector<RuleAction> types = [] {
        std::vector<RuleAction> out;
        for (RuleAction a : enumValues<RuleAction>())
            if (a != RuleAction::MATCH && a != RuleAction::RULE_SET && a != RuleAction::SUB_RULE)
                out.push_back(a);
        return out;
    }();
    return types;
}

int dashboardWidgetColumns(DashboardWidget w)
{
    switch (w) {
    case DashboardWidget::quorvelAccount:
    case DashboardWidget::networkSpeed:
    case DashboardWidget::outboundModeV2:
        return 8;
    default:
        return 4;
    }
}

std::vector<SupportPlatform> dashboardWidgetPlatforms(DashboardWidget w)
{
    switch (w) {
    case DashboardWidget::tunButton:
    case DashboardWidget::systemProxyButton:
        return {SupportPlatform::Linux, SupportPlatform::MacOS, SupportPlatform::Windows};
    case DashboardWidget::vpnButton:
        return {SupportPlatform::Android};
    default:
        return enumValues<SupportPlatform>();
    }
}

namespace {

// Linux input key codes of the keyboard usage page, indexed by usage id
// (0x04 'a' ... 0x73 F24); 0 where the page has no key.
constexpr std::array<quint8, 0x74> kUsageToLinuxKey = {
    0,   0,   0,   0,   30,  48,  46,  32,  18,  33,  34,  35,  23,  36,  37,  38,  // 0x00
    50,  49,  24,  25,  16,  19,  31,  20,  22,  47,  17,  45,  21,  44,  2,   3,   // 0x10
    4,   5,   6,   7,   8,   9,   10,  11,  28,  1,   14,  15,  57,  12,  13,  26,  // 0x20
    27,  43,  43,  39,  40,  41,  51,  52,  53,  58,  59,  60,  61,  62,  63,  64,  // 0x30
    65,  66,  67,  68,  87,  88,  99,  70,  119, 110, 102, 104, 111, 107, 109, 106, // 0x40
    105, 108, 103, 69,  98,  55,  74,  78,  96,  79,  80,  81,  75,  76,  77,  71,  // 0x50
    72,  73,  82,  83,  86,  127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190, // 0x60
    191, 192, 193, 194,                                                             // 0x70
};

// Modifier keys themselves (0xE0..0xE7): left/right control, shift, alt, meta.
constexpr std::array<quint8, 8> kModifierUsageToLinuxKey = {29, 42, 56, 125, 97, 54, 100, 126};

} // namespace

int linuxKeyOfPhysicalKey(qint64 key)
{
    if ((key >> 16) == (kLinuxKeyPage >> 16))
        return int(key & 0xFFFF);
    if ((key >> 16) != 0x0007)
        return 0;
    const qint64 usage = key & 0xFFFF;
    if (usage < qint64(kUsageToLinuxKey.size()))
        return kUsageToLinuxKey[size_t(usage)];
    if (usage >= 0xE0 && usage <= 0xE7)
        return kModifierUsageToLinuxKey[size_t(usage - 0xE0)];
    return 0;
}

std::optional<qint64> physicalKeyOfLinuxKey(int linuxKey)
{
    if (linuxKey <= 0 || linuxKey > 0xFFFF)
        return std::nullopt;
    constexpr qint64 page = 0x00070000;
    for (size_t usage = 0; usage < kUsageToLinuxKey.size(); ++usage)
        if (kUsageToLinuxKey[usage] == linuxKey)
            return page | qint64(usage);
    for (size_t i = 0; i < kModifierUsageToLinuxKey.size(); ++i)
        if (kModifierUsageToLinuxKey[i] == linuxKey)
            return page | qint64(0xE0 + i);
    return kLinuxKeyPage | linuxKey;
}

std::vector<std::uint32_t> modifierPhysicalKeys(KeyboardModifier m)
{
    // Usage page 0x07 in the upper 16 bits, the usage id in the lower.
    constexpr std::uint32_t page = 0x00070000;
    switch (m) {
    case KeyboardModifier::alt: return {page | 0xE2, page | 0xE6};
    case KeyboardModifier::capsLock: return {page | 0x39};
    case KeyboardModifier::control: return {page | 0xE0, page | 0xE4};
    case KeyboardModifier::fn: return {kFnPhysicalKey};
    case KeyboardModifier::meta: return {page | 0xE3, page | 0xE7};
    case KeyboardModifier::shift: return {page | 0xE1, page | 0xE5};
    }
    return {};
}

ItemPosition itemPositionOf(qsizetype index, qsizetype listLength, qsizetype skippedCount, bool itemSkipped,
                            qsizetype skippedBeforeIndex)
{
    if (itemSkipped)
        return ItemPosition::middle;
    const qsizetype visible = listLength - skippedCount;
    if (visible <= 0)
        return ItemPosition::middle;
    const qsizetype position = index - skippedBeforeIndex;
    if (visible == 1)
        return ItemPosition::startAndEnd;
    if (position == visible - 1)
        return ItemPosition::end;
    if (position == 0)
        return ItemPosition::start;
    return ItemPosition::middle;
}

const QStringList &groupTypeNames()
{
    static const QStringList names = [] {
        QStringList l;
        for (const auto &n : enumNames<GroupType>())
            l << n;
        return l;
    }();
    return names;
}

bool isAutoSelectGroupType(GroupType t) { return t == GroupType::URLTest || t == GroupType::Fallback; }

GroupType parseGroupType(const QString &text)
{
    const QString t = text.toLower();
    if (t == u"url-test" || t == u"urltest")
        return GroupType::URLTest;
    if (t == u"select" || t == u"selector")
        return GroupType::Selector;
    if (t == u"fallback")
        return GroupType::Fallback;
    if (t == u"load-balance" || t == u"loadbalance")
        return GroupType::LoadBalance;
    if (t == u"relay")
        return GroupType::Relay;
    throw argumentError(QStringLiteral("Invalid group type: ") + text);
}

GeoResource parseGeoResource(const QString &text)
{
    if (text == u"mmdb")
        return GeoResource::MMDB;
    if (text == u"asn")
        return GeoResource::ASN;
    if (text == u"geo-ip" || text == u"geoip")
        return GeoResource::GEOIP;
    if (text == u"geo-site" || text == u"geosite")
        return GeoResource::GEOSITE;
    throw argumentError(QStringLiteral("Invalid geo resource (") + text + u')');
}

} // namespace qv
