#pragma once
// The failure type of the application's own operations (files, ids, retries,
// list edits). Readers of outside data raise DecodeError instead (model/json.h).

#include <QString>

#include <stdexcept>

namespace qv {

// `code` is a stable snake_case identifier that callers and tests branch on;
// `message` is the human-readable text, which is also what() returns.
class AppError : public std::runtime_error {
public:
    AppError(QString code, QString message)
        : std::runtime_error(message.toStdString()), m_code(std::move(code)), m_message(std::move(message))
    {
    }

    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

// A failed file-system operation; `path` is the file or directory it was
// about, `osError` the operating system's error number (0: none known).
class FileError : public AppError {
public:
    FileError(QString code, QString message, QString path, int osError = 0)
        : AppError(std::move(code), std::move(message)), m_path(std::move(path)), m_osError(osError)
    {
    }

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] int osError() const { return m_osError; }

private:
    QString m_path;
    int m_osError = 0;
};

} // namespace qv
