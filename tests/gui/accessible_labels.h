// The labels a screen reader reads of a window: the visible static texts
// among the descendants of its accessible interface, in tree order.
#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QStringList>

inline void collectLabels(QAccessibleInterface* accessible, QStringList* labels) {
  for (int i = 0; i < accessible->childCount(); ++i) {
    QAccessibleInterface* const child = accessible->child(i);
    if (child == nullptr) {
      continue;
    }
    if (child->role() == QAccessible::StaticText && !child->state().invisible) {
      labels->append(child->text(QAccessible::Name));
    }
    collectLabels(child, labels);
  }
}
