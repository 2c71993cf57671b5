// TRecoveryKeeper: keeps the recovery copy of one window's document while it has unsaved
// changes, written off the user-interface thread shortly after each change.
#include "app/RecoveryKeeper.h"

#include "app/FileDialogs.h"
#include "document/Recovery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

namespace morvane::app {

namespace {

// A name no other window picks: the time, the process and a count within it.
std::string NewCopyName() {
    static std::atomic<int> count{0};
    const QString name =
        QStringLiteral("%1-%2-%3")
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
            .arg(QCoreApplication::applicationPid())
            .arg(count++);
    return QFile::encodeName(QDir(RecoveryFolder()).filePath(name)).toStdString() +
           document::kRecoverySuffix;
}

} // namespace

QString RecoveryFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return QDir::cleanPath(state + QStringLiteral("/morvane/recovery"));
}

TRecoveryKeeper::TRecoveryKeeper(std::function<bool()> unsaved,
                                 std::function<std::vector<std::uint8_t>()> copyBytes,
                                 QObject* parent)
    : QObject(parent), FUnsaved(std::move(unsaved)), FCopyBytes(std::move(copyBytes)) {
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, &TRecoveryKeeper::WriteLater);
}

TRecoveryKeeper::~TRecoveryKeeper() {
    Wait();
}

void TRecoveryKeeper::Changed() {
    // Not restarted by later changes: a steady stream of edits is still written in time.
    if (!FTimer.isActive()) {
        FTimer.start(kRecoveryDelayMs);
    }
}

void TRecoveryKeeper::WriteLater() {
    if (FWriting.valid() &&
        FWriting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // The last write is still under way: this one follows it.
        FTimer.start(kRecoveryDelayMs / 10);
        return;
    }
    if (!FUnsaved()) {
        return;
    }
    if (FPath.empty()) {
        FPath = NewCopyName();
    }
    // The bytes are taken here, as the document stands; the disk is written on another thread.
    FWriting = std::async(std::launch::async, [path = FPath, bytes = FCopyBytes()] {
        document::WriteRecoveryCopy(path, bytes);
    });
}

void TRecoveryKeeper::WriteNow() {
    FTimer.stop();
    Wait();
    if (!FUnsaved()) {
        return;
    }
    if (FPath.empty()) {
        FPath = NewCopyName();
    }
    FWriting = std::async(std::launch::deferred, [path = FPath, bytes = FCopyBytes()] {
        document::WriteRecoveryCopy(path, bytes);
    });
    Wait();
}

void TRecoveryKeeper::Remove() {
    FTimer.stop();
    Wait();
    if (!FPath.empty()) {
        std::remove(FPath.c_str());
    }
}

void TRecoveryKeeper::Detach() {
    FTimer.stop();
    Wait();
    FPath.clear();
}

void TRecoveryKeeper::Adopt(const QString& path) {
    Detach();
    FPath = QFile::encodeName(path).toStdString();
}

QString TRecoveryKeeper::Path() const {
    return FromDocumentFileName(FPath);
}

void TRecoveryKeeper::Wait() {
    if (FWriting.valid()) {
        FWriting.wait();
        FWriting = {};
    }
}

} // namespace morvane::app
