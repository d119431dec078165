/*
 * Registers one factory that Qt asks for an accessible interface when a widget needs one; it
 * answers for the updater's window and two of its frames.
 */
#include "AccessibleRoles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QString>
#include <QWidget>

namespace {

#if QT_CONFIG(accessibility)
QAccessibleInterface* updaterAccessible(const QString& className, QObject* object)
{
    QWidget* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("cKalvixUpdater") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    // Qt also asks under the name QFrame for subclasses, so the parent and the object name narrow
    // the match.
    if (className == QLatin1String("QFrame") && widget->parentWidget() &&
        widget->parentWidget()->inherits("cKalvixUpdater")) {
        if (widget->objectName() == QLatin1String("logoFrame"))
            return new QAccessibleWidget(widget, QAccessible::Client);
        if (widget->objectName() == QLatin1String("separatorFrame"))
            return new QAccessibleWidget(widget, QAccessible::Separator);
    }
    // Null hands the question on, leaving Qt's defaults in force.
    return nullptr;
}
#endif

} // namespace

void installAccessibleRoles()
{
#if QT_CONFIG(accessibility)
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(updaterAccessible);
        installed = true;
    }
#endif
}
