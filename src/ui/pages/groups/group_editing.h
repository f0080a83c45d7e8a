#pragma once
// The proxy-group editor's decisions, kept out of the view models so they
// are tested without QML: number fields, list edits, the names the add pages
// offer, and row texts.

#include "model/enums.h"
#include "model/profile_config.h"

#include <QString>

#include <optional>
#include <vector>

namespace qv::groups {

// What a number row stores for its text: null for an empty text, otherwise
// the decimal value. Only the digits 0-9 and at most 10 of them are taken
// (anything else is no value at all), so the value needs 64 bits.
std::optional<qint64> numberFieldValue(const QString &text);
// Whether a number row accepts `text` as typed.
bool numberFieldAccepts(const QString &text);
QString numberFieldText(const std::optional<qint64> &value);

// `list` without the names in `marked`, the rest in its order.
std::vector<QString> withoutNames(const std::optional<std::vector<QString>> &list, const std::vector<QString> &marked);
// `list` followed by `marked` in the order they were marked.
std::vector<QString> withNames(const std::optional<std::vector<QString>> &list, const std::vector<QString> &marked);
// The entry at `from` moved so that it ends up at `to`; out-of-range moves change nothing.
std::vector<QString> movedEntry(std::vector<QString> list, qsizetype from, qsizetype to);

// "Selector", "URLTest"... and the core's "select", "url-test"...
QString groupTypeName(GroupType type);
QString groupTypeValue(GroupType type);

// A member's subtitle: a node's type from the configuration, a group's type
// by its name ("Selector", "URLTest"...), else "direct" or "reject" for the
// two built-in targets, else none.
QString memberSubtitle(const QString &name, const CustomOverwriteDate &date);

// Valid when every member is a target and every provider a provider of the
// profile; a group is taken as valid while the configuration is being read.
bool groupIsValid(const ProxyGroup &group, const CustomOverwriteDate &date);

enum class OfferKind { targets, groups, proxies, providers };
struct Offer {
    OfferKind kind = OfferKind::targets;
    QString name;
    QString subtitle;
};
// What the members add page offers for `group`: DIRECT and REJECT, the
// stored groups, the configuration's proxies, each without the group itself
// and without its members.
std::vector<Offer> memberOffers(const ProxyGroup &group, const CustomOverwriteDate &date);
// The configuration's providers the group does not use yet.
std::vector<Offer> providerOffers(const ProxyGroup &group, const std::vector<QString> &providers);

// The form's short text beside the icon it shows: a web address by its
// host, inline image data by nothing (the picture says it all), any other
// text as it stands.
QString iconRowText(const QString &icon);

// The icon preview at `progress` (0..1) of its opening: over the first 60 %
// the space beside the field opens (gap 0..12, ease in-out); over the rest
// the image fades in and grows from half to full size (ease out with a
// small overshoot). Hiding runs the same path backwards.
struct PreviewLook {
    double gap = 0;
    double opacity = 0;
    double scale = 0.5;
};
PreviewLook previewLook(double progress);

} // namespace qv::groups
