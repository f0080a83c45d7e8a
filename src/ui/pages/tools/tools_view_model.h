#pragma once
// The tools page's view model: the navigation pages that went to the "More"
// section, the language choice, and whether the developer entry shows.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace qv {
class UiContext;

// The language options in the order offered: "" (Default), then the
// supported locales.
[[nodiscard]] QStringList languageOptions();
// "Default" for none or "", else the language's own message.
[[nodiscard]] QString languageText(const std::optional<QString> &locale);

class ToolsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // [{label, icon, description}] of the "More" section.
    Q_PROPERTY(QVariantList moreItems READ moreItems NOTIFY changed)
    // "" for Default.
    Q_PROPERTY(QString locale READ locale NOTIFY changed)
    Q_PROPERTY(QStringList languageOptions READ languages CONSTANT)
    Q_PROPERTY(bool developerMode READ developerMode NOTIFY changed)
public:
    explicit ToolsViewModel(QObject *parent = nullptr);
    ~ToolsViewModel() override;
    void attach(UiContext *context);
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] QVariantList moreItems() const { return m_more; }
    [[nodiscard]] QString locale() const { return m_locale; }
    [[nodiscard]] QStringList languages() const { return languageOptions(); }
    [[nodiscard]] bool developerMode() const { return m_developerMode; }

    Q_INVOKABLE QString languageLabel(const QString &option) const;
    // Stores the chosen locale ("" for Default); the same choice stores nothing.
    Q_INVOKABLE void setLocale(const QString &option);
    // The disclaimer; its Exit quits the application, dismissing it changes nothing.
    Q_INVOKABLE void showDisclaimer();

signals:
    void changed();

private:
    void read();
    struct State;
    std::unique_ptr<State> m_state;
    QPointer<UiContext> m_context;
    QVariantList m_more;
    QString m_locale;
    bool m_developerMode = false;
};

} // namespace qv
