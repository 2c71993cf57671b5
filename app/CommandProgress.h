// The progress dialog of a long command: shown once the work takes longer than a moment, with
// Cancel, which stops the document's operation between two of its steps.
#pragma once

#include "document/Progress.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QProgressDialog;
class QWidget;

namespace morvane::app {

// How long a command runs before its progress dialog shows, in milliseconds.
inline constexpr int kProgressDelayMs = 500;

class TCommandProgress {
public:
    // `label` says what is done; the dialog is modal and shows after `delayMs`.
    TCommandProgress(QWidget* parent, const QString& label, int delayMs);
    ~TCommandProgress();
    TCommandProgress(const TCommandProgress&) = delete;
    TCommandProgress& operator=(const TCommandProgress&) = delete;

    // The callback for the document: moves the bar, lets the window repaint and take the
    // Cancel click, and says stop once Cancel was clicked.
    document::TProgress Callback() const;

private:
    std::unique_ptr<QProgressDialog> FDialog;
    QElapsedTimer FStarted;
    int FDelayMs;
};

} // namespace morvane::app
