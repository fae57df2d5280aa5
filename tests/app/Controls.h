#pragma once
// Test access to the main window's controls by their documented names (objectName), the way an
// operator's script or the settings store reaches them. A missing control fails the test at once.
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace qrx {

template <class W = QWidget>
W* Control(const QObject* window, const char* name) {
    W* w = window ? window->findChild<W*>(QLatin1String(name)) : nullptr;
    if (!w) {
        std::cerr << "no control named " << name << " of the expected type\n";
        std::abort();
    }
    return w;
}

} // namespace qrx
