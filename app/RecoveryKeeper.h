// TRecoveryKeeper: keeps the recovery copy of one window's document while it has unsaved
// changes, written off the user-interface thread shortly after each change.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace morvane::app {

// The folder of the recovery copies: $XDG_STATE_HOME/morvane/recovery, or
// ~/.local/state/morvane/recovery when XDG_STATE_HOME is unset or not an absolute path.
QString RecoveryFolder();

// How long a change waits before its copy is written: later changes in that time go into the
// same write, so a burst of edits costs one.
inline constexpr int kRecoveryDelayMs = 1000;
// Copies older than this, or past the newest kKeptRecoveryCopies, are removed at start.
inline constexpr std::int64_t kRecoveryMaxAgeSeconds = 30LL * 24 * 60 * 60;
inline constexpr std::size_t kKeptRecoveryCopies = 20;

class TRecoveryKeeper : public QObject {
public:
    // `unsaved` tells whether the document differs from its file; `copyBytes` gives the bytes
    // of its copy. Both are called on the user-interface thread.
    TRecoveryKeeper(std::function<bool()> unsaved,
                    std::function<std::vector<std::uint8_t>()> copyBytes, QObject* parent);
    // Waits for a write under way.
    ~TRecoveryKeeper() override;
    TRecoveryKeeper(const TRecoveryKeeper&) = delete;
    TRecoveryKeeper& operator=(const TRecoveryKeeper&) = delete;

    // The document changed: its copy is written within kRecoveryDelayMs, if it still has
    // unsaved changes then.
    void Changed();
    // Writes the copy at once when the document has unsaved changes (the window closes, or
    // another document takes its place).
    void WriteNow();
    // The document matches its file: its copy goes.
    void Remove();
    // Another document takes the window's place: the copy written stays for a later recovery,
    // and the next one is a file of its own.
    void Detach();
    // The document was recovered from the copy at `path`: its changes are kept there.
    void Adopt(const QString& path);
    // The copy's file, empty before the first write.
    QString Path() const;

private:
    void WriteLater();
    void Wait();

    std::function<bool()> FUnsaved;
    std::function<std::vector<std::uint8_t>()> FCopyBytes;
    QTimer FTimer;
    std::string FPath;
    // A copy that cannot be written asks nothing: the failure stays in the future, and the
    // next change tries again.
    std::future<void> FWriting;
};

} // namespace morvane::app
