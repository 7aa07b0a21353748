/*
 * Builds a modal form whose combo entries carry the resize code as item data, so callers read the
 * choice back by code and not by position or translated text. Nothing is stored here: the getters
 * read the widgets directly.
 */
#include "mainwindow/loadOptions.h"

#include "widgets/widgetSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

loadOptions::loadOptions(QWidget *parent, bool forRaw, int resize, bool autoRotation) : styledDialog(parent)
{
    setModal(true);
    setWindowTitle(tr("Import options"));
    setMinimumWidth(widgetSupport::scaled(300));

    resizeBox = new QComboBox;
    resizeBox->addItem(tr("Disabled (full resolution)"), 1);
    resizeBox->addItem("50%", 2);
    if (!forRaw) {
        resizeBox->addItem("33%", 3);
        resizeBox->addItem("25%", 4);
        resizeBox->addItem("20%", 5);
    }
    // A code that isn't offered falls back to full resolution: with forRaw and resize 4, findData
    // gives -1 and entry 0 is selected.
    const int current = resizeBox->findData(resize);
    resizeBox->setCurrentIndex(current >= 0 ? current : 0);
    auto *resizeRow = new QHBoxLayout;
    resizeRow->addWidget(new QLabel(tr("Resize") + ":"));
    resizeRow->addWidget(resizeBox);
    resizeRow->addStretch();

    rotate = new QCheckBox(tr("Rotate automatically"));
    rotate->setChecked(autoRotation);

    okBtn = new QPushButton(tr("Ok"));
    cancelBtn = new QPushButton(tr("Cancel"));
    okBtn->setStyleSheet("QWidget { font: bold; }");
    cancelBtn->setStyleSheet("QWidget { font: bold; }");
    okBtn->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okBtn);
    buttons->addWidget(cancelBtn);

    // The widgets were made without a parent; this layout, installed on the dialog, makes the
    // dialog their owner.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(resizeRow);
    layout->addWidget(rotate);
    layout->addLayout(buttons);

    resizeBox->setObjectName("resizeBox");
    rotate->setObjectName("rotateBox");
    okBtn->setObjectName("okButton");
    cancelBtn->setObjectName("cancelButton");
    connect(okBtn, &QPushButton::clicked, this, &loadOptions::accept);
    connect(cancelBtn, &QPushButton::clicked, this, &loadOptions::reject);
}

void loadOptions::forceFullResolution()
{
    // Entry 0 carries code 1, so resizeCode() then returns 1 whatever the constructor selected.
    resizeBox->setCurrentIndex(0);
    resizeBox->setEnabled(false);
}

int loadOptions::resizeCode() const
{
    // Without a selection the data is invalid and converts to 0, which becomes 1.
    const int code = resizeBox->currentData().toInt();
    return code >= 1 ? code : 1;
}

bool loadOptions::autoRotation() const { return rotate->isChecked(); }
