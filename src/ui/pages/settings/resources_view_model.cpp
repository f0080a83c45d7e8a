/*
 * Backs the geodata page with settings from the container, file details from disk and updates
 * through the core. attach sets the home directory and the updater, subscribes to the
 * configuration and to one updating flag per resource, and reads the files once. items then joins
 * the live configuration with the cached file texts, so reading the property does not touch the
 * disk. sync runs one update in the background and calls refreshFiles when it ends, whether it
 * succeeded or not. Setters do nothing without a context.
 */
#include "ui/pages/settings/resources_view_model.h"

#include "app/actions/common_actions.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "core/core_facade.h"
#include "core/geodata.h"
#include "desktop/tray.h"
#include "model/enum_traits.h"
#include "model/messages.h"
#include "model/runtime.h"
#include "model/l10n/msg.h"
#include "model/utils.h"
#include "storage/app_paths.h"
#include "ui/controls/context.h"
#include "ui/controls/relative_time.h"
#include "ui/pages/settings/settings_logic.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace qv {

struct ResourcesViewModel::State {
    std::vector<state::Subscription> subscriptions;
    // Empty when no directory is known; refreshFiles then leaves each info text blank.
    QString homeDir;
    Updater updater;
    QVariantList files; // {info} per resource, read when asked
};

ResourcesViewModel::ResourcesViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}

// Defined where State is complete, as the unique_ptr in the header requires.
ResourcesViewModel::~ResourcesViewModel() = default;

void ResourcesViewModel::classBegin()
{
    UiContext *context = UiContext::of(this);
    // The application's home directory is looked up only when the context has a runtime; otherwise
    // the page starts without file details.
    attach(context, context && context->runtime() ? AppPaths::instance().homeDirPath() : QString());
}

void ResourcesViewModel::attach(UiContext *context, QString homeDir, Updater updater)
{
    m_context = context;
    m_state->subscriptions.clear();
    m_state->homeDir = std::move(homeDir);
    m_state->updater = std::move(updater);
    if (!context)
        return;
    auto &c = context->container();
    m_state->subscriptions.push_back(c.listen(state::patchClashConfigProvider, [this](const auto &) { emit changed(); }));
    // Each resource has its own flag, so several updates can be followed side by side. The start
    // of one only redraws the page, while its end reads the files again, and refreshFiles emits
    // changed itself.
    for (const GeoResource r : enumValues<GeoResource>())
        m_state->subscriptions.push_back(
            c.listen(state::isUpdatingProvider(geoResourceUpdatingKey(r)), [this](bool updating) {
                if (!updating)
                    refreshFiles(); // a finished update may have replaced the file
                else
                    emit changed();
            }));
    refreshFiles();
}

bool ResourcesViewModel::autoUpdate() const
{
    return m_context && m_context->container().read(state::patchClashConfigProvider).geoAutoUpdate;
}

int ResourcesViewModel::interval() const
{
    return m_context ? int(m_context->container().read(state::patchClashConfigProvider).geoUpdateInterval) : 0;
}

void ResourcesViewModel::refreshFiles()
{
    m_state->files.clear();
    for (const GeoResource r : enumValues<GeoResource>()) {
        QString info;
        // An empty path makes QDir mean the current directory, hence the test of homeDir below:
        // without it, a file of the same name in the working directory would be shown.
        const QFileInfo file(QDir(m_state->homeDir).filePath(settings::geoFileName(r)));
        if (!m_state->homeDir.isEmpty() && file.exists())
            info = localTrafficShow(double(file.size())).show() + QStringLiteral("  ·  ") +
                   ui::relativeTimeText(file.lastModified(), QDateTime::currentDateTime());
        // Appended for a missing file too, as an empty text. items looks the list up by int(r), so
        // skipping one would shift the details of the resources after it.
        m_state->files << info;
    }
    emit changed();
}

QVariantList ResourcesViewModel::items() const
{
    if (!m_context)
        return {};
    auto &c = m_context->container();
    const PatchClashConfig &patch = c.read(state::patchClashConfigProvider);
    QVariantList out;
    for (const GeoResource r : enumValues<GeoResource>()) {
        const QString name = enumName(r);
        // A null pointer means that the configuration holds no address for this resource; the row
        // then gets an empty url beside its default one.
        const QString *url = patch.geoXUrl.find(r);
        out << QVariantMap{{QStringLiteral("name"), name},
                           {QStringLiteral("info"), m_state->files.value(int(r)).toString()},
                           {QStringLiteral("url"), url ? *url : QString()},
                           {QStringLiteral("defaultUrl"), settings::defaultGeoUrl(r)},
                           {QStringLiteral("updating"), c.read(state::isUpdatingProvider(geoResourceUpdatingKey(r)))}};
    }
    return out;
}

void ResourcesViewModel::setAutoUpdate(bool on)
{
    if (!m_context)
        return;
    m_context->container().updateIfChanged(state::patchClashConfigProvider, [on](PatchClashConfig p) {
        p.geoAutoUpdate = on;
        return p;
    });
}

QString ResourcesViewModel::intervalError(const QString &text) const
{
    return settings::intervalError(text, Messages::text(QStringLiteral("geoAutoUpdateInterval")));
}

void ResourcesViewModel::setInterval(const QString &text)
{
    if (!m_context || !intervalError(text).isEmpty())
        return;
    // The check above has already parsed the same trimmed text and found it positive, so no second
    // test of the conversion is needed: " 12 " stores 12.
    const qint64 hours = text.trimmed().toLongLong();
    m_context->container().updateIfChanged(state::patchClashConfigProvider, [hours](PatchClashConfig p) {
        p.geoUpdateInterval = hours;
        return p;
    });
}

QString ResourcesViewModel::urlError(const QString &text) const { return settings::geoUrlError(text); }

void ResourcesViewModel::setUrl(const QString &name, const QString &url)
{
    const auto resource = tryEnumFromName<GeoResource>(name);
    if (!m_context || !resource)
        return;
    const QString *current = m_context->container().read(state::patchClashConfigProvider).geoXUrl.find(*resource);
    // Only a stored address counts as unchanged. When none is stored, even the default address
    // goes on to updateGeoUrl.
    if (current && *current == url)
        return;
    GeoResourceAction action(m_context->container());
    m_context->global().showResult(action.updateGeoUrl(*resource, url));
}

void ResourcesViewModel::sync(const QString &name)
{
    if (!m_context)
        return;
    Updater updater = m_state->updater;
    // The core is looked up for each call and not kept in State, so a core that becomes available
    // after attach is still found.
    if (!updater) {
        CoreFacade *facade = m_context->coreFacade();
        if (!facade) {
            m_context->global().showTipMessage(msg::coreNotAvailable());
            return;
        }
        updater = [facade](QString resource) { return facade->coreUpdateGeoData(Json(resource.toStdString())); };
    }
    // A safe run: a failure, the core's error text or a fault on the way to
    // the core alike, is logged and shown in the message dialog.
    std::function<QCoro::Task<Result<void>>()> update = [updater, name]() -> QCoro::Task<Result<void>> {
        auto updating = updater(name);
        const QString answer = co_await std::move(updating);
        // The core answers an error text; empty means the file was updated.
        co_return settings::geoUpdateOutcome(answer);
    };
    SafeRunOptions options;
    options.silent = false;
    // The lambda captures nothing and takes all it needs as parameters, because a coroutine keeps
    // its parameters alive but not the closure, which is gone once this statement ends. The page
    // may be closed during the update, so the view model is held by QPointer and tested after the
    // wait.
    [](QPointer<ResourcesViewModel> self, GlobalState *global, std::function<QCoro::Task<Result<void>>()> update,
       SafeRunOptions options) -> QCoro::Task<> {
        auto running = global->safeRunResult<void>(std::move(update), std::move(options));
        co_await std::move(running);
        if (self)
            self->refreshFiles();
    }(this, &m_context->global(), std::move(update), std::move(options));
}

} // namespace qv
