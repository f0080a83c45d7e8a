/*
 * Turns a caught exception into either a Failure to show or a short trace for the log. Both paths
 * rethrow the stored exception to recover its type, so the pointer must not be null. Result::error
 * reaches describeFailure when it is handed an exception pointer.
 */
#include "model/result.h"

#include "model/json.h"
#include "model/messages.h"
#include "model/util_error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qv {

Failure describeFailure(const std::exception_ptr &error)
{
    try {
        // Handlers are tried in order, so the general ones must stay last; std::exception offers
        // only its what() text, without a code.
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return Failure{e.message(), e.code()};
    } catch (const DecodeError &e) {
        // Which stored or received field was wrong matters as much as how.
        return Failure{e.path().isEmpty() ? e.message() : e.path() + QStringLiteral(": ") + e.message(), QString()};
    } catch (const std::exception &e) {
        return Failure{QString::fromUtf8(e.what()), QString()};
    } catch (...) {
        return Failure{Messages::text(QStringLiteral("unknownError")), QString()};
    }
}

namespace {
QString typeNameOf(const std::type_info &type)
{
    int status = 0;
    // The demangler allocates its result with malloc, so it has to be released with std::free, not
    // delete.
    const std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

QString withCode(QString trace, const QString &code)
{
    return code.isEmpty() ? trace : trace + QStringLiteral(" (") + code + u')';
}
} // namespace

QString failureTrace(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return withCode(typeNameOf(typeid(e)), e.code());
    } catch (const DecodeError &e) {
        return withCode(typeNameOf(typeid(e)), QString::fromLatin1(e.code()));
    } catch (const std::exception &e) {
        // std::exception is polymorphic, so typeid names the thrown type, such as
        // std::runtime_error, rather than the base.
        return typeNameOf(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

QString failureTrace(const Failure &failure) { return withCode(QStringLiteral("Result"), failure.code); }

} // namespace qv
