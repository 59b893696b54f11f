#pragma once
// A window of the shared description laid out with Qt's own measure of its texts: the rule of
// FitLayout over each widget's font metrics and style, in Qt's device-independent pixels (Qt
// scales them to the screen's DPI itself).
#include <QFont>
#include <vector>

#include "app/WindowLayout.h"

class QWidget;

namespace dravolin::app {

// A font of the window's family: Tahoma where it is installed, else the nearest sans-serif at
// hand (the layout fits its texts to whichever it is).
QFont WindowFont(const FontStyle& style);

// The layout fitted to the texts of `widgets` (one per component, in the layout's order, each
// with its font set).
FittedWindow FitWidgets(const WindowLayout& layout, const std::vector<QWidget*>& widgets);

// Gives each widget its rectangle and each label its wrapping.
void PlaceWidgets(const std::vector<QWidget*>& widgets, const FittedWindow& fitted);

}  // namespace dravolin::app
