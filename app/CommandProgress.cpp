// The progress dialog of a long command: shown once the work takes longer than a moment, with
// Cancel, which stops the document's operation between two of its steps.
#include "app/CommandProgress.h"

#include "common/Messages.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <algorithm>
#include <climits>

namespace morvane::app {

TCommandProgress::TCommandProgress(QWidget* parent, const QString& label, int delayMs)
    : FDialog(std::make_unique<QProgressDialog>(
          label, QString::fromStdString(messages::ProgressCancel()), 0, 1, parent)),
      FDelayMs(delayMs) {
    FStarted.start();
    FDialog->setObjectName(QStringLiteral("ProgressDialog"));
    FDialog->setWindowTitle(QString::fromStdString(messages::ApplicationTitle()));
    // The events it lets through deliver the Cancel click; modal to every window, so that
    // nothing else (the preview's Undo included) can change the document meanwhile.
    FDialog->setWindowModality(Qt::ApplicationModal);
    FDialog->setMinimumDuration(delayMs);
    FDialog->setAutoClose(false);
    FDialog->setAutoReset(false);
    FDialog->setValue(0);
}

TCommandProgress::~TCommandProgress() = default;

document::TProgress TCommandProgress::Callback() const {
    return [this](long long done, long long total) {
        // No steps known: a busy bar.
        const int maximum = static_cast<int>(std::clamp<long long>(total, 0, INT_MAX));
        if (FDialog->maximum() != maximum) {
            FDialog->setMaximum(maximum);
        }
        FDialog->setValue(static_cast<int>(std::clamp<long long>(done, 0, maximum)));
        // QProgressDialog shows itself only when the value moves; work without steps shows too.
        if (!FDialog->isVisible() && FStarted.elapsed() >= FDelayMs) {
            FDialog->show();
        }
        // Also between the frames of one picture, where the bar does not move.
        if (FDialog->isVisible()) {
            QCoreApplication::processEvents();
        }
        return !FDialog->wasCanceled();
    };
}

} // namespace morvane::app
