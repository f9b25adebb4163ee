/*
 * Defines the constructors of the command buttons. Each only passes MyButton its control id,
 * caption, image name stem and size. Browse alone is sized DialogSize(220, 15), which is 330 × 24
 * pixels; every other button takes kSmallButtonSize.
 */
#include "ui/command_buttons.h"

#include "ui/dialog_units.h"

namespace calyra {

BrowseBtn::BrowseBtn(QWidget* parent)
    : MyButton(1003, QStringLiteral("Browse..."), QStringLiteral("BROWSE"), DialogSize(220, 15), parent) {}

// The Prev button's single and double clicks are told apart by the window, not here.
PrevBtn::PrevBtn(QWidget* parent)
    : MyButton(1006, QStringLiteral("<"), QStringLiteral("PREV"), kSmallButtonSize, parent) {}

NextBtn::NextBtn(QWidget* parent)
    : MyButton(1007, QStringLiteral(">"), QStringLiteral("NEXT"), kSmallButtonSize, parent) {}

StopBtn::StopBtn(QWidget* parent)
    : MyButton(1008, QStringLiteral("Stop"), QStringLiteral("STOP"), kSmallButtonSize, parent) {}

ExitBtn::ExitBtn(QWidget* parent)
    : MyButton(1010, QStringLiteral("Exit"), QStringLiteral("EXIT"), kSmallButtonSize, parent) {}

ShuffleBtn::ShuffleBtn(QWidget* parent)
    : MyButton(1013, QStringLiteral("Shuffle"), QStringLiteral("SHUFFLE"), kSmallButtonSize, parent) {}

SigGenBtn::SigGenBtn(QWidget* parent)
    : MyButton(1015, QStringLiteral("SigGen"), QStringLiteral("SIGGEN"), kSmallButtonSize, parent) {}

OptionsBtn::OptionsBtn(QWidget* parent)
    : MyButton(1016, QStringLiteral("..."), QStringLiteral("OPTIONS"), kSmallButtonSize, parent) {}

}  // namespace calyra
