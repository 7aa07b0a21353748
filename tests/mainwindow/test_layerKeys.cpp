// The layers tool's brush in the window reached by the wheel and the keys
// instead of the brush grid's popup: the brush the combo box shows is the
// brush the mask is painted with, and the size keys go on from it.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowView.h"
#include "project/processingProject.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/maskPainter.h"
#include "layerScene.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

namespace {

void wheelOn(QWidget *widget, int delta)
{
    const QPoint at = widget->rect().center();
    QWheelEvent wheel(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

bool sameBrush(const brushPreset_t &a, const brushPreset_t &b)
{
    return a.radius == b.radius && a.hardness == b.hardness && a.softness == b.softness && a.square == b.square;
}

} // namespace

// The brush combo box turned by the wheel or stepped by its keys: the mask
// was painted with the brush chosen before while the box showed another, and
// "]" then went on from the old brush. Each step, at a limit and not, leaves
// the shown brush, the grid's chosen cell and the painter's brush agreed.
TEST_F(mainWindowTest, theBrushComboTurnedByWheelOrKeysIsTheBrushPainted)
{
    mainWindow w;
    layersTool *tool = sceneWithALayer(w);
    ASSERT_NE(tool, nullptr);
    QComboBox *combo = tool->brushCombo();
    maskPainter &painter = w.view->workspace()->canvas()->painter();
    const int styles = combo->count();
    ASSERT_EQ(styles, 8);

    const auto agreed = [&](const char *step) {
        const int r = combo->currentIndex(), c = tool->brushColumn();
        SCOPED_TRACE(step);
        ASSERT_GE(r, 0);
        const QModelIndexList cells = tool->brushView()->selectionModel()->selectedIndexes();
        ASSERT_EQ(cells.size(), 1);
        EXPECT_EQ(cells.first().row(), r);
        EXPECT_EQ(cells.first().column(), c);
        EXPECT_TRUE(sameBrush(painter.brush(), painter.presets()[size_t(r * 4 + c)]))
            << "combo shows style " << r << " size " << c << ", painted with radius " << painter.brush().radius
            << " hardness " << painter.brush().hardness;
    };

    const struct {
        const char *name;
        std::function<void()> act;
        int rowChange;
    } steps[] = {
        {"wheel down", [&] { wheelOn(combo, -120); }, 1},
        {"wheel down again", [&] { wheelOn(combo, -120); }, 1},
        {"wheel up", [&] { wheelOn(combo, 120); }, -1},
        {"Down key", [&] { combo->setFocus(); QTest::keyClick(combo, Qt::Key_Down); }, 1},
        {"Up key", [&] { combo->setFocus(); QTest::keyClick(combo, Qt::Key_Up); }, -1},
        {"End key", [&] { combo->setFocus(); QTest::keyClick(combo, Qt::Key_End); }, 99},
        {"wheel down at the last style", [&] { wheelOn(combo, -120); }, 0},
        {"Home key", [&] { combo->setFocus(); QTest::keyClick(combo, Qt::Key_Home); }, -99},
        {"wheel up at the first style", [&] { wheelOn(combo, 120); }, 0},
    };
    for (const auto &step : steps) {
        const int before = combo->currentIndex();
        step.act();
        const int expected = std::clamp(before + step.rowChange, 0, styles - 1);
        ASSERT_EQ(combo->currentIndex(), expected) << step.name;
        agreed(step.name);
    }

    // The size keys go on from the brush chosen by the wheel: a smaller
    // size of the same style.
    wheelOn(combo, -120);
    agreed("wheel down before the size key");
    const int style = combo->currentIndex();
    const int column = tool->brushColumn();
    QTest::keyClick(&w, Qt::Key_BracketLeft);
    EXPECT_EQ(combo->currentIndex(), style);
    EXPECT_EQ(tool->brushColumn(), column + 1);
    agreed("[ after the wheel");
    EXPECT_EQ(painter.brush().radius, painter.presets()[size_t(style * 4 + column + 1)].radius);
}

// Keys in the open rename field of a layer row. Escape gives the rename up:
// the old name stays, also once the field has lost the focus. Up and Down
// (which choose the layer in the strip) move nothing while the field is
// open, and the name typed goes to the layer whose field it is.
TEST_F(mainWindowTest, keysInTheLayerRenameFieldKeepTheLayerAndItsName)
{
    mainWindow w;
    layersTool *tool = sceneWithALayer(w);
    ASSERT_NE(tool, nullptr);
    tool->addButton()->click();
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_EQ(w.project->currentLayer, 2);
    const struct {
        const char *name;
        int layer;          // the row renamed, current
        Qt::Key first, key; // first: Qt::Key_unknown for none
        bool renamed;       // Return ends the rename after the keys
    } keys[] = {{"Escape", 2, Qt::Key_unknown, Qt::Key_Escape, false},
                {"Up", 2, Qt::Key_unknown, Qt::Key_Up, true},
                {"Down", 1, Qt::Key_unknown, Qt::Key_Down, true},
                {"Escape after Down", 1, Qt::Key_Down, Qt::Key_Escape, false}};
    int n = 0;
    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        tool->rowAction(k.layer)->trigger();
        ASSERT_TRUE(layerSceneSettled(w));
        ASSERT_EQ(w.project->currentLayer, k.layer);
        const int other = 3 - k.layer;
        layerItem *row = tool->row(k.layer);
        ASSERT_NE(row, nullptr);
        const QString old = row->getLabelText(), menuText = tool->rowAction(k.layer)->text();
        const QString otherName = tool->row(other)->getLabelText();
        const QString typed = QStringLiteral("Sky %1").arg(++n);
        QApplication::setActiveWindow(&w);
        row->enterRenameMode();
        QLineEdit *field = row->renameField();
        ASSERT_TRUE(field->isVisible());
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClicks(field, typed);
        if (k.first != Qt::Key_unknown)
            QTest::keyClick(field, k.first);
        QTest::keyClick(field, k.key);
        ASSERT_TRUE(layerSceneSettled(w));
        EXPECT_EQ(w.project->currentLayer, k.layer) << "a key in the field chose another layer";
        if (k.renamed) {
            ASSERT_TRUE(field->isVisible()) << "the field stays open";
            ASSERT_TRUE(field->hasFocus());
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            EXPECT_FALSE(field->isVisible()) << "Escape closes the field";
        }
        // The focus leaves the strip.
        w.view->workspace()->canvas()->setFocus();
        QCoreApplication::processEvents();
        EXPECT_FALSE(field->isVisible());
        EXPECT_EQ(row->getLabelText().toStdString(), (k.renamed ? typed : old).toStdString());
        EXPECT_EQ(tool->rowAction(k.layer)->text() == menuText, !k.renamed)
            << tool->rowAction(k.layer)->text().toStdString();
        EXPECT_EQ(tool->row(other)->getLabelText().toStdString(), otherName.toStdString()) << "the other layer";
        EXPECT_EQ(w.project->currentLayer, k.layer);
    }
}
