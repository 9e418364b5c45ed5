// The view models behind the shared components: the quick-action row over the shared
// preference, the filter segments over a recording source and the real configuration,
// the colour palette, and the naming field's rules over time.
#include "ColorPickerMenuModel.h"
#include "InspectorQuickActionRowModel.h"
#include "SearchFieldControllers.h"
#include "SegmentedPickerModel.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"

#include <QGuiApplication>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace zenk;

namespace {

// Answers counts and colours from hashes the test fills, and logs every store and send as text, so
// a test can check what did not happen as well as what did. Tests hand the model its address and
// declare it before the model, so it outlives the model.
class RecordingSource : public SegmentedPickerSource {
public:
    // The two hashes are keyed differently: counts by the option as listed ("Queries"), colors by
    // the lower-case kind key ("queries"). An option with no entry counts as 0, and a kind with no
    // entry has an empty colour.
    QHash<QString, int> counts;
    QHash<QString, QString> colors;
    QStringList stored, sent;
    // When false, storeColor still logs the attempt but keeps nothing and returns false, which
    // plays a failed save.
    bool saveWorks = true;
    int payloadCount(const QString& option) const override { return counts.value(option); }
    QString storedColor(const QString& kindKey) const override { return colors.value(kindKey); }
    // The attempt is logged before its outcome is decided, so `stored` holds failed saves too.
    // Choosing clear for queries logs "queries:clear".
    bool storeColor(const QString& kindKey, const QString& colorName) override
    {
        stored << kindKey + ":" + colorName;
        if (saveWorks)
            colors.insert(kindKey, colorName);
        return saveWorks;
    }
    void sendColor(const QString& kindKey, const QString& colorName) override { sent << "color:" + kindKey + ":" + colorName; }
};

// Reduces the entries to their raw names in the same order, so one comparison checks both
// membership and order. An entry without a raw name gives an empty string instead of being
// dropped, so it still shows up as a difference.
QStringList raws(const QVariantList& entries)
{
    QStringList list;
    for (const QVariant& entry : entries)
        list << entry.toMap().value("raw").toString();
    return list;
}

// Gives the first entry with this raw name, or an empty map if there is none. The callers expect a
// non-empty text or true from the result, so a missing entry makes their checks fail.
QVariantMap entry(const QVariantList& entries, const QString& raw)
{
    for (const QVariant& e : entries) {
        if (e.toMap().value("raw") == raw)
            return e.toMap();
    }
    return {};
}

} // namespace

// Qt Test runs each private slot as a test, in the order declared. A slot ending in _data supplies
// the rows for the slot of the same name, which then runs once per row.
class UiModelsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row. The row lives in a preference shared by
    // all the models, so without this a row stored by one test would become the starting point of
    // the next.
    void init() { UserDefaults::remove("inspectorQuickActions"); }

    void quickActionRowDefaultsAndOverflow()
    {
        InspectorQuickActionRowModel row;
        QCOMPARE(row.storedRow(), QString("studio,terminal,yerrow,database,browser"));
        // Five names are stored by default but only four are shown. The fifth, browser, goes to
        // the overflow, where it stands between editor and finder instead of leading as the first
        // stored name left over.
        QCOMPARE(raws(row.visibleActions()), QStringList({"studio", "terminal", "yerrow", "database"}));
        QCOMPARE(raws(row.overflowActions()), QStringList({"editor", "browser", "finder", "profiler"}));
        QCOMPARE(entry(row.overflowActions(), "editor").value("help").toString(), QString("Open in Editor"));
        QCOMPARE(entry(row.visibleActions(), "studio").value("systemImage").toString(), QString("sparkles"));
        QVERIFY(row.hasOverflow());
        QVERIFY(!UserDefaults::contains("inspectorQuickActions")); // reading writes nothing
    }

    void quickActionRowReadsStoredRowWithoutRewritingIt()
    {
        // Stored text with a duplicate, an unknown name and an empty item. Reading keeps the first
        // browser and skips the rest up to editor, giving two tiles, while the preference keeps
        // its text exactly as it was.
        UserDefaults::setValue("inspectorQuickActions", "browser,browser,nonsense,,editor");
        InspectorQuickActionRowModel row;
        QCOMPARE(raws(row.visibleActions()), QStringList({"browser", "editor"}));
        QCOMPARE(UserDefaults::stringValue("inspectorQuickActions").value_or(""), QString("browser,browser,nonsense,,editor"));
    }

    void quickActionRowUnavailableActionsAppearNowhere()
    {
        UserDefaults::setValue("inspectorQuickActions", "profiler");
        InspectorQuickActionRowModel row;
        // Everything but profiler, the one action stored. The visible row is therefore empty, and
        // all seven available actions move to the overflow in this same order.
        QStringList available = {"studio", "editor", "terminal", "yerrow", "database", "browser", "finder"};
        row.setAvailableActions(available);
        QVERIFY(row.visibleActions().isEmpty());
        QCOMPARE(raws(row.overflowActions()), available);
        QCOMPARE(raws(row.customizeEntries()), available);
        QSignalSpy performed(&row, &InspectorQuickActionRowModel::performRequested);
        row.perform("profiler");
        row.perform("nonsense");
        QCOMPARE(performed.count(), 1); // profiler is a real action; availability is the caller's
        row.setShown("profiler", true);
        QCOMPARE(row.storedRow(), QString("profiler")); // unavailable: no switch, nothing written
    }

    void quickActionRowSwitchesAndReset()
    {
        InspectorQuickActionRowModel row, other;
        // The second model is never touched directly. Its signal shows that a change made through
        // the first one reaches it by way of the preference.
        QSignalSpy otherChanged(&other, &InspectorQuickActionRowModel::rowChanged);
        // Four shown: every hidden switch is disabled.
        for (const QVariant& e : row.customizeEntries()) {
            const auto m = e.toMap();
            QCOMPARE(m.value("enabled").toBool(), m.value("on").toBool());
        }
        row.setShown("editor", true); // disabled: nothing changes
        QCOMPARE(row.storedRow(), QString("studio,terminal,yerrow,database,browser"));
        // Removing terminal leaves four of the five stored names, so browser moves up from the
        // overflow to the fourth tile without being switched on.
        row.setShown("terminal", false);
        QCOMPARE(row.storedRow(), QString("studio,yerrow,database,browser"));
        QCOMPARE(raws(row.visibleActions()), QStringList({"studio", "yerrow", "database", "browser"}));
        QVERIFY(otherChanged.count() >= 1); // every row sees the shared preference change
        QCOMPARE(raws(other.visibleActions()), raws(row.visibleActions()));
        // Three names are left, which frees a place and enables the hidden switches. Editor is
        // then added at the end of the stored row, not at its position in the full action list.
        row.setShown("browser", false);
        QVERIFY(entry(row.customizeEntries(), "editor").value("enabled").toBool());
        row.setShown("editor", true);
        QCOMPARE(row.storedRow(), QString("studio,yerrow,database,editor"));
        row.resetToDefault();
        QCOMPARE(row.storedRow(), QString("studio,terminal,yerrow,database,browser"));
    }

    void quickActionRowDragAndDrop()
    {
        UserDefaults::setValue("inspectorQuickActions", "studio,terminal,yerrow,database");
        InspectorQuickActionRowModel row;
        row.startDrag("studio");
        QCOMPARE(row.dragged(), QString("studio"));
        row.dragEntered("studio"); // its own tile: nothing
        QCOMPARE(row.storedRow(), QString("studio,terminal,yerrow,database"));
        // The dragged action takes the place of the tile it enters, and the new order is stored at
        // once, before any drop. Studio goes from the first place to database's fourth, and the
        // three others each move one to the left.
        row.dragEntered("database");
        QCOMPARE(row.storedRow(), QString("terminal,yerrow,database,studio"));
        // Dropping only ends the drag: the order was already stored on entering, and the dragged
        // name becomes empty.
        QVERIFY(row.drop());
        QCOMPARE(row.dragged(), QString());
        row.dragEntered("terminal"); // no drag in progress
        QCOMPARE(row.storedRow(), QString("terminal,yerrow,database,studio"));
        row.startDrag("studio");
        // The same rule in the other direction: studio goes from the fourth place to terminal's
        // first, and the others move one to the right.
        row.dragEntered("terminal");
        QCOMPARE(row.storedRow(), QString("studio,terminal,yerrow,database"));
    }

    // An empty raw column means that the name leads to no action. The prefix must stand at the
    // very start, and what follows it must be a known action in the exact case.
    void quickActionTileNames_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("raw");
        QTest::newRow("a tile") << "quickActionTile_terminal" << "terminal";
        QTest::newRow("the last action") << "quickActionTile_profiler" << "profiler";
        QTest::newRow("the More tile") << "quickActionMore" << "";
        QTest::newRow("the prefix alone") << "quickActionTile_" << "";
        QTest::newRow("unknown action") << "quickActionTile_teapot" << "";
        QTest::newRow("case differs") << "quickActionTile_Terminal" << "";
        QTest::newRow("prefix in the middle") << "xquickActionTile_terminal" << "";
        QTest::newRow("no name") << "" << "";
    }

    void quickActionTileNames()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, raw);
        QCOMPARE(InspectorQuickActionRowModel::rawForTileName(objectName), raw);
        // Every action's tile name leads back to it.
        if (!raw.isEmpty())
            QCOMPARE(InspectorQuickActionRowModel::tileName(raw), objectName);
    }

    void quickActionTileNamesRoundTrip()
    {
        // Collecting the names in a set proves them distinct: two actions sharing a tile name
        // would leave the set smaller than the action list.
        QSet<QString> names;
        for (InspectorQuickAction action : quickactions::all()) {
            const QString raw = quickactions::rawValue(action);
            const QString name = InspectorQuickActionRowModel::tileName(raw);
            QCOMPARE(InspectorQuickActionRowModel::rawForTileName(name), raw);
            names.insert(name);
        }
        QCOMPARE(names.size(), quickactions::all().size());
    }

    void segmentsShowCountsAndSelectOnlyWhatHasPayloads()
    {
        RecordingSource source;
        source.counts = {{"All", 12}, {"Queries", 12}, {"Jobs", 0}};
        SegmentedPickerModel model;
        model.setSource(&source);
        model.setOptions({"All", "Queries", "Jobs"});
        // A label changes only the text shown. Selection, counts and colours still go by the
        // option, so the segment reads "SQL (12)" but is selected as "Queries".
        model.setLabels({{"Queries", "SQL"}});
        model.setSelectedOption("All");
        // Reads the model anew on each call, so the same expression can be checked before and
        // after the counts change.
        auto data = [&](int row, int role) { return model.data(model.index(row), role); };
        QCOMPARE(data(1, SegmentedPickerModel::TextRole).toString(), QString("SQL (12)"));
        QCOMPARE(data(2, SegmentedPickerModel::TextRole).toString(), QString("Jobs (0)"));
        QCOMPARE(data(2, SegmentedPickerModel::TextOpacityRole).toDouble(), 0.5);
        QVERIFY(data(0, SegmentedPickerModel::PrimaryColorRole).toBool());
        QVERIFY(!data(1, SegmentedPickerModel::PrimaryColorRole).toBool());
        QVERIFY(!model.click(2));
        QCOMPARE(model.selectedOption(), QString("All"));
        QVERIFY(!model.tracksHover(2));
        // The arguments are selected, hovered and count. Hovering gives 0.05 with 12 payloads but
        // 0.0 with none; a selected segment gives 0.09, which further down holds even at a count
        // of 0.
        QCOMPARE(model.backgroundOpacity(false, true, data(2, SegmentedPickerModel::CountRole).toInt()), 0.0);
        QCOMPARE(model.backgroundOpacity(false, true, data(1, SegmentedPickerModel::CountRole).toInt()), 0.05);
        QVERIFY(model.click(1));
        QCOMPARE(model.selectedOption(), QString("Queries"));
        QCOMPARE(model.backgroundOpacity(data(1, SegmentedPickerModel::SelectedRole).toBool(), false, 12), 0.09);
        // The selected segment's count falls to 0: still selected, now secondary and faint.
        source.counts["Queries"] = 0;
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The hash is plain data, so changing it tells nobody. This signal is what makes the model
        // announce the new texts and opacities through dataChanged.
        emit source.countsChanged();
        QVERIFY(changed.count() >= 1);
        QVERIFY(data(1, SegmentedPickerModel::SelectedRole).toBool());
        QVERIFY(!data(1, SegmentedPickerModel::PrimaryColorRole).toBool());
        QCOMPARE(data(1, SegmentedPickerModel::TextOpacityRole).toDouble(), 0.5);
        QCOMPARE(model.backgroundOpacity(true, false, data(1, SegmentedPickerModel::CountRole).toInt()), 0.09);
        QVERIFY(!data(1, SegmentedPickerModel::SelectableRole).toBool());
        // "All" refuses a right click although it has 12 payloads, while the selected "Queries"
        // accepts one with 0. A count of 0 does not block a right click as it does a left one.
        QVERIFY(!model.rightClick(0));
        QVERIFY(model.rightClick(1));
    }

    // A new option list keeps the segments of the options that stay (their view state, an
    // open palette among it) and only adds or drops the others.
    void segmentsOfKeptOptionsStay_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // Whether the change may reset the model. Dropping and adding options must not; only kept
        // options in a new order, as in the last row, do.
        QTest::addColumn<bool>("reset");
        QTest::newRow("a kind hidden") << QStringList{"All", "Queries", "Jobs", "Logs"} << QStringList{"All", "Jobs", "Logs"} << false;
        QTest::newRow("a kind shown again") << QStringList{"All", "Jobs"} << QStringList{"All", "Queries", "Jobs", "Logs"} << false;
        QTest::newRow("one swapped for another") << QStringList{"All", "Queries"} << QStringList{"All", "Mails"} << false;
        QTest::newRow("kept kinds reordered") << QStringList{"All", "Queries", "Jobs"} << QStringList{"All", "Jobs", "Queries"} << true;
    }
    void segmentsOfKeptOptionsStay()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(bool, reset);
        SegmentedPickerModel model;
        model.setOptions(before);
        // Persistent indexes have to be taken before the list changes. Qt moves them along when
        // rows are inserted or removed: when "Queries" is dropped from row 1, the index of "Jobs"
        // goes from row 2 to row 1.
        QList<QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (after.contains(before.at(row)))
                kept << QPersistentModelIndex(model.index(row));
        }
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setOptions(after);
        QCOMPARE(resets.count(), reset ? 1 : 0);
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.data(model.index(row), SegmentedPickerModel::OptionRole).toString();
        QCOMPARE(shown, after);
        // A model reset invalidates every persistent index, so the kept segments can only be
        // followed when there was none.
        if (!reset) {
            for (const QPersistentModelIndex& index : kept) {
                QVERIFY(index.isValid());
                QVERIFY(after.contains(index.data(SegmentedPickerModel::OptionRole).toString()));
            }
        }
    }

    void segmentColoursAreStoredAndSentOnlyWhenTheyChange()
    {
        RecordingSource source;
        source.colors = {{"queries", "orange"}};
        SegmentedPickerModel model;
        model.setSource(&source);
        model.setOptions({"All", "Queries", "Cache"});
        // Loading brings the stored colour into the segment. "Queries" gets orange through its key
        // "queries"; "Cache" has nothing stored, and the empty answer shows as clear.
        model.loadColor(1);
        model.loadColor(2);
        QCOMPARE(model.data(model.index(1), SegmentedPickerModel::ColorNameRole).toString(), QString("orange"));
        QCOMPARE(model.data(model.index(2), SegmentedPickerModel::ColorNameRole).toString(), QString("clear"));
        QVERIFY(!model.chooseColor(1, "orange")); // the stored colour again: nothing
        QVERIFY(source.sent.isEmpty());
        QVERIFY(model.chooseColor(1, "clear"));
        QCOMPARE(source.stored, QStringList({"queries:clear"}));
        QCOMPARE(source.sent, QStringList({"color:queries:clear"}));
        // A refused choice sends nothing either, so the only message so far is still the one for
        // clear.
        QVERIFY(!model.chooseColor(0, "red")); // "All" has no colour
        QCOMPARE(source.sent.size(), 1);
        // Saving fails: the pages still get the colour, the answer says it was not kept.
        source.saveWorks = false;
        QVERIFY(!model.chooseColor(1, "blue"));
        QCOMPARE(source.sent.last(), QString("color:queries:blue"));
    }

    void segmentColoursReachTheConfiguration()
    {
        PayloadKindSource source(nullptr);
        SegmentedPickerModel model;
        model.setSource(&source);
        model.setOptions({"All", "Queries", "Cache"});
        QVERIFY(model.chooseColor(1, "orange"));
        // The configuration is loaded afresh here, so this checks what was really saved and not
        // what the model or the source remembers.
        QCOMPARE(ZenkConfig::load().color("queries"), QString("orange"));
        // A kind the configuration keeps no colour for: nothing kept, shows clear next time.
        model.chooseColor(2, "green");
        QCOMPARE(ZenkConfig::load().color("cache"), QString());
        // Loading again replaces whatever the segment held after the choice with what the
        // configuration knows, which for "cache" is nothing.
        model.loadColor(2);
        QCOMPARE(model.data(model.index(2), SegmentedPickerModel::ColorNameRole).toString(), QString("clear"));
        QCOMPARE(source.payloadCount("All"), 0);
    }

    void paletteModel()
    {
        ColorPickerMenuModel palette;
        QSignalSpy picked(&palette, &ColorPickerMenuModel::picked);
        QVERIFY(!palette.showsCheckMark("blue", palette.selectedColor(), false));
        // A tap on another colour selects it, and a tap on the selected one goes back to clear.
        // Both emit picked, the second time with "clear". A name outside the palette changes
        // nothing and emits nothing, so the count stays at 2.
        palette.tap("blue");
        QCOMPARE(palette.selectedColor(), QString("blue"));
        QVERIFY(palette.isSelected("blue"));
        palette.tap("blue");
        QCOMPARE(palette.selectedColor(), QString("clear"));
        QVERIFY(!palette.isSelected("blue"));
        palette.tap("pink"); // not in the palette
        QCOMPARE(picked.count(), 2);
        QCOMPARE(picked.at(1).at(0).toString(), QString("clear"));
    }

    void focusableFieldRules()
    {
        FocusableTextFieldController field;
        field.setStripWhitespaces(true);
        QSignalSpy changed(&field, &FocusableTextFieldController::changed);
        // The whitespace is removed inside the text as well as at its ends. The stripped text is
        // returned as well as stored, and the whole edit counts as one change.
        QCOMPARE(field.textEdited(" my\tsite \n"), QString("mysite"));
        QCOMPARE(field.stringValue(), QString("mysite"));
        QCOMPARE(changed.count(), 1);

        QSignalSpy commits(&field, &FocusableTextFieldController::committed);
        QSignalSpy tabs(&field, &FocusableTextFieldController::tabPressed);
        QSignalSpy backTabs(&field, &FocusableTextFieldController::backTabPressed);
        // A key press and whether the field consumes it. An unconsumed key, such as a letter or
        // Escape, is left for others to handle.
        struct Key { int key; int modifiers; bool consumed; };
        const Key keys[] = {{Qt::Key_Tab, 0, true},          {Qt::Key_Backtab, int(Qt::ShiftModifier), true},
                            {Qt::Key_Return, 0, true},       {Qt::Key_Enter, int(Qt::KeypadModifier), true},
                            {Qt::Key_Return, int(Qt::AltModifier), true}, {Qt::Key_A, 0, false},
                            {Qt::Key_Escape, 0, false}};
        for (const Key& k : keys)
            QCOMPARE(field.keyPressed(k.key, k.modifiers), k.consumed);
        QCOMPARE(tabs.count(), 1);
        QCOMPARE(backTabs.count(), 1);
        QCOMPARE(commits.count(), 2); // Return and Enter; Alt-Return is swallowed
    }

    void focusableFieldFocusesOnceAndResetsTheTag()
    {
        FocusableTextFieldController field;
        field.setTag(3);
        field.setHasFocusTag(true);
        field.setAutoFocus(true);
        // Focus is not taken inside setAutoFocus but later, from the event loop, so the flag is
        // still false here and the next line has to wait for it.
        QVERIFY(!field.didFocus());
        QTRY_VERIFY_WITH_TIMEOUT(field.didFocus(), 1000);
        field.setFocusTag(2);
        // A reset would come with a delay, so checking at once would prove nothing. The wait gives
        // a wrong one time to happen.
        QTest::qWait(200);
        QCOMPARE(field.focusTag(), 2); // another field's tag stays
        QSignalSpy tagChanges(&field, &FocusableTextFieldController::focusTagChanged);
        // This is the field's own tag, so it is set back to 0, but only after the event loop has
        // run: right after the call it still reads 3. The spy was created after tag 2 was set, so
        // it counts two changes, 2 to 3 and 3 to 0.
        field.setFocusTag(3);
        QCOMPARE(field.focusTag(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(field.focusTag(), 0, 1000);
        QCOMPARE(tagChanges.count(), 2);
    }

    void toolbarSearchFieldFlag()
    {
        ToolbarSearchFieldController search;
        search.textEdited("shop");
        QCOMPARE(search.search(), QString("shop"));
        // Without a focus binding the flag is never written.
        search.escapePressed();
        QCOMPARE(search.search(), QString());
        QVERIFY(!search.isFocused());
        // From here on the controller may write the flag. Ending with an empty text clears it, and
        // Escape clears both the text and the flag and returns true.
        search.setHasFocusBinding(true);
        search.setIsFocused(true);
        search.editingEnded("shop");
        QVERIFY(search.isFocused()); // ending with text keeps the flag
        search.editingEnded("");
        QVERIFY(!search.isFocused());
        search.setIsFocused(true);
        search.textEdited("abc");
        QVERIFY(search.escapePressed());
        QCOMPARE(search.search(), QString());
        QVERIFY(!search.isFocused());
    }
};

// Provides main with an application object, whose event loop the delayed focus checks depend on.
// The moc output is included afterwards because the Q_OBJECT class is declared in a source file,
// not a header.
QTEST_MAIN(UiModelsTest)
#include "tst_ui_models.moc"
