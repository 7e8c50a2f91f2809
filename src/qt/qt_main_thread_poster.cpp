#include "qt/qt_main_thread_poster.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vexto {

void QtMainThreadPoster::Post(std::function<void()> work) {
    // qApp lives on the main thread, so a queued call on it runs there, in
    // whichever event loop (the main one or a dialog's) is spinning.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

}  // namespace vexto
