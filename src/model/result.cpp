#include "model/result.h"

#include "model/json.h"
#include "model/util_error.h"

namespace qv {

Failure describeFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return Failure{e.message(), e.code()};
    } catch (const DecodeError &e) {
        return Failure{e.message(), QString()};
    } catch (const std::exception &e) {
        return Failure{QString::fromUtf8(e.what()), QString()};
    } catch (...) {
        return Failure{QStringLiteral("Unknown error"), QString()};
    }
}

} // namespace qv
