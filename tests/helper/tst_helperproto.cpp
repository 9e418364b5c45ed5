#include "platform/helperproto/ClientRequirement.h"
#include "platform/helperproto/EmbeddedPropertyList.h"
#include "platform/helperproto/Framing.h"
#include "platform/helperproto/HelperInstallationCache.h"
#include "platform/helperproto/HelperToolInfoPropertyList.h"
#include "platform/helperproto/HelperToolLaunchdPropertyList.h"
#include "platform/helperproto/HelperToolMonitor.h"
#include "platform/helperproto/HelperVersion.h"
#include "platform/helperproto/Messages.h"
#include "platform/helperproto/SharedConstants.h"
#include "platform/helperproto/Status.h"
#include "platform/helperproto/XPCClient.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <thread>

using namespace zenk;

namespace {

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QString helperPath()
{
    return test::buildBinDir() + QStringLiteral("/ZenkHelper");
}

QByteArray plist(const QString& body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>") + body
            + QStringLiteral("</dict></plist>"))
        .toUtf8();
}

} // namespace

class TestHelperProto : public QObject {
    Q_OBJECT

private slots:
    // ---- HelperVersion

    void versionParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint64>("major");
        QTest::addColumn<quint64>("minor");
        QTest::addColumn<quint64>("patch");
        QTest::newRow("three parts") << "1.0.53" << true << quint64(1) << quint64(0) << quint64(53);
        QTest::newRow("one part") << "2" << true << quint64(2) << quint64(0) << quint64(0);
        QTest::newRow("four parts") << "1.2.3.4" << true << quint64(1) << quint64(2) << quint64(3);
        QTest::newRow("doubled dot") << "1..2" << true << quint64(1) << quint64(2) << quint64(0);
        QTest::newRow("leading dot") << ".1" << false << quint64(0) << quint64(0) << quint64(0);
        QTest::newRow("trailing dot") << "1." << false << quint64(0) << quint64(0) << quint64(0);
        QTest::newRow("letter") << "1.x" << false << quint64(0) << quint64(0) << quint64(0);
        QTest::newRow("empty") << "" << false << quint64(0) << quint64(0) << quint64(0);
        QTest::newRow("sign") << "+1.2" << false << quint64(0) << quint64(0) << quint64(0);
        QTest::newRow("blank") << "1. 2" << false << quint64(0) << quint64(0) << quint64(0);
    }

    void versionParsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto version = HelperVersion::parse(text);
        QCOMPARE(version.has_value(), valid);
        if (!valid) {
            QCOMPARE(version.error(), text + QStringLiteral(" is not a valid build number"));
            return;
        }
        QFETCH(quint64, major);
        QFETCH(quint64, minor);
        QFETCH(quint64, patch);
        QCOMPARE(version->major(), major);
        QCOMPARE(version->minor(), minor);
        QCOMPARE(version->patch(), patch);
        QCOMPARE(version->rawValue(), text);
    }

    void versionOrderingAndPrinting()
    {
        const auto v = [](const char* t) { return *HelperVersion::parse(QString::fromLatin1(t)); };
        QVERIFY(v("1.0.53") < v("1.1"));
        QVERIFY(v("1.0.53") > v("1.0.9"));
        QVERIFY(v("1.0.54") > v("1.0.53"));
        QVERIFY(v("0.9.99") < v("1.0.53"));
        // Equal numbers, different raw text: equal.
        QVERIFY(v("1.0") == v("1.0.0"));
        QVERIFY(!(v("1.0") < v("1.0.0")) && !(v("1.0.0") < v("1.0")));
        QCOMPARE(v("1.0.53").description(), QStringLiteral("1.0.53 (1.0.53)"));
        QCOMPARE(v("2").description(), QStringLiteral("2.0.0 (2)"));
        QCOMPARE(v("1..2").description(), QStringLiteral("1.2.0 (1..2)"));
    }

    void dottedVersionComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("lower");
        QTest::newRow("1.9 < 1.10") << "1.9" << "1.10" << true;
        QTest::newRow("1.10 !< 1.9") << "1.10" << "1.9" << false;
        QTest::newRow("2.0 vs 2") << "2.0" << "2" << false;
        QTest::newRow("2 vs 2.0") << "2" << "2.0" << false;
        QTest::newRow("trailing letters") << "1.2abc" << "1.3" << true;
        QTest::newRow("letter first part") << "abc" << "1" << true;
        QTest::newRow("empty parts") << "1..2" << "1.2" << false;
        QTest::newRow("equal") << "3.4.5" << "3.4.5" << false;
        QTest::newRow("other script digits count 0") << QStringLiteral("\u0663") << "1" << true;
    }

    void dottedVersionComparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, lower);
        QCOMPARE(isVersion(a, b), lower);
    }

    void statusRawValues()
    {
        QCOMPARE(statusFromRawValue(QStringLiteral("error")), std::optional<Status>(Status::error));
        QCOMPARE(statusFromRawValue(QStringLiteral("active")), std::optional<Status>(Status::active));
        QVERIFY(!statusFromRawValue(QStringLiteral("Error")).has_value());
        QCOMPARE(statusRawValue(Status::inactive), QStringLiteral("inactive"));
    }

    // ---- Messages

    void processMessageEncoding()
    {
        const auto message = AllowedCommandMessage::standardCommand(
            AllowedCommand{QStringLiteral("exec /bin/kill -9 -4711"), std::nullopt, std::nullopt});
        QCOMPARE(message.toJson(), json(R"({"standardCommand":{"_0":{"customCommand":"exec /bin/kill -9 -4711"}}})"));
        const auto back = AllowedCommandMessage::fromJson(message.toJson());
        QVERIFY(back.has_value());
        QVERIFY(*back == message);
    }

    void roundTrips()
    {
        const AllowedCommand full{QStringLiteral("x"), StringMap{{QStringLiteral("A"), QStringLiteral("1")}},
                                  QStringLiteral("/tmp")};
        const auto authorized = AllowedCommandMessage::authorizedCommand(full, Authorization{QByteArray(32, '\x07')});
        QVERIFY(*AllowedCommandMessage::fromJson(authorized.toJson()) == authorized);
        const AllowedCommandReply reply{3, QString(), std::nullopt};
        QVERIFY(*AllowedCommandReply::fromJson(reply.toJson()) == reply);
        const MonitorProcessCommand command{QStringLiteral("Nginx"), QStringLiteral("/usr/sbin/nginx -g \"daemon off;\""),
                                            QStringLiteral("/home/u/App Data/Zenk/bin"),
                                            StringMap{{QStringLiteral("PATH"), QStringLiteral("/bin")}}};
        const auto monitor = MonitorProcessCommandMessage::standardCommand(command);
        const QJsonObject encoded = monitor.toJson();
        QCOMPARE(encoded.value(QStringLiteral("standardCommand"))
                     .toObject()
                     .value(QStringLiteral("_0"))
                     .toObject()
                     .value(QStringLiteral("launchPathURL"))
                     .toString(),
                 QStringLiteral("file:///home/u/App%20Data/Zenk/bin"));
        QVERIFY(*MonitorProcessCommandMessage::fromJson(encoded) == monitor);
        const auto log = ProcessLogCommandMessage::standardCommand({QStringLiteral("DNSMasq")});
        QVERIFY(*ProcessLogCommandMessage::fromJson(log.toJson()) == log);
        const auto port = SetPortCommandMessage::standardCommand({2304});
        QCOMPARE(port.toJson(), json(R"({"standardCommand":{"_0":{"port":2304}}})"));
        QVERIFY(*SetPortCommandMessage::fromJson(port.toJson()) == port);
    }

    void replyOptionality()
    {
        auto bare = MonitorProcessReply::fromJson(json(R"({"status":0,"isSuccessful":true})"));
        QVERIFY(bare.has_value());
        QVERIFY(!bare->output.has_value());
        QVERIFY(!bare->pid.has_value());
        auto minusOne = MonitorProcessReply::fromJson(json(R"({"status":0,"isSuccessful":false,"pid":-1})"));
        QVERIFY(minusOne.has_value());
        QCOMPARE(minusOne->pid, std::optional<qint32>(-1));
        // Absent optionals are left out, never sent as null.
        QCOMPARE((MonitorProcessReply{1, false, QStringLiteral("Process not found"), std::nullopt}.toJson()),
                 json(R"({"status":1,"isSuccessful":false,"output":"Process not found"})"));

        auto noLog = ProcessLogCommandMessageReply::fromJson(json("{}"));
        QVERIFY(!noLog.has_value());
        QVERIFY(noLog.error().kind == DecodingError::Kind::keyNotFound);
        auto portNoLog = SetPortCommandMessageReply::fromJson(json("{}"));
        QVERIFY(portNoLog.has_value());
        QVERIFY(!portNoLog->log.has_value());
    }

    void decodingFailures_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("description"); // empty: any
        QTest::newRow("both cases") << QByteArray(R"({"standardCommand":{"_0":{}},"authorizedCommand":{"_0":{},"_1":""}})")
                                    << "Invalid number of keys found, expected one.";
        QTest::newRow("no case") << QByteArray("{}") << "Invalid number of keys found, expected one.";
        QTest::newRow("unknown case") << QByteArray(R"({"shellCommand":{"_0":{}}})") << "";
        QTest::newRow("missing payload") << QByteArray(R"({"standardCommand":{}})") << "";
        QTest::newRow("wrong type") << QByteArray(R"({"standardCommand":{"_0":{"customCommand":5}}})") << "";
        QTest::newRow("short authorization") << QByteArray(R"({"authorizedCommand":{"_0":{},"_1":"AAAA"}})") << "";
        QTest::newRow("environment value not text")
            << QByteArray(R"({"standardCommand":{"_0":{"environment":{"A":1}}}})") << "";
    }

    void decodingFailures()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, description);
        const auto decoded = AllowedCommandMessage::fromJson(QJsonDocument::fromJson(text).object());
        QVERIFY(!decoded.has_value());
        if (!description.isEmpty())
            QCOMPARE(decoded.error().description, description);
    }

    // The names that may become lines of the hosts file: host names of the local domain
    // and nothing that could end a line, start a comment or name another domain.
    void localHostNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("site") << "alpha.test" << true;
        QTest::newRow("digits and inner hyphen") << "shop-2.test" << true;
        QTest::newRow("sub-domain") << "adminer.zenk.test" << true;
        QTest::newRow("63-character label") << QString(63, u'a') + ".test" << true;
        QTest::newRow("64-character label") << QString(64, u'a') + ".test" << false;
        QTest::newRow("254 characters") << (QString(62, u'a') + ".").repeated(4) + "tes.test" << false;
        QTest::newRow("the domain alone") << "test" << false;
        QTest::newRow("empty label") << ".test" << false;
        QTest::newRow("blank") << "my site.test" << false;
        QTest::newRow("tab") << "a\tb.test" << false;
        QTest::newRow("line break") << "a.test\n127.0.0.1 bank.example" << false;
        QTest::newRow("comment") << "a#b.test" << false;
        QTest::newRow("upper case") << "Alpha.test" << false;
        QTest::newRow("leading hyphen") << "-a.test" << false;
        QTest::newRow("trailing hyphen") << "a-.test" << false;
        QTest::newRow("underscore") << "my_site.test" << false;
        QTest::newRow("letter outside ASCII") << "café.test" << false;
        QTest::newRow("another domain") << "alpha.example" << false;
        QTest::newRow("domain as a label") << "test.example" << false;
    }

    void localHostNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(isLocalSiteHostName(name), accepted);
        const QJsonObject message{{"hostNames", QJsonArray{"ok.test", name}}};
        const auto decoded = LocalHostNamesMessage::fromJson(message);
        QCOMPARE(decoded.has_value(), accepted);
        if (accepted) {
            QCOMPARE(decoded->hostNames, QStringList({"ok.test", name}));
            QCOMPARE(LocalHostNamesMessage::fromJson(decoded->toJson()).value(), *decoded);
        }
    }

    void localHostNamesLimitsAndReplies()
    {
        QStringList many;
        for (int i = 0; i <= LocalHostNamesMessage::maxCount; ++i)
            many << QStringLiteral("s%1.test").arg(i);
        QVERIFY(!LocalHostNamesMessage::fromJson(QJsonObject{{"hostNames", QJsonArray::fromStringList(many)}}));
        many.removeLast();
        QVERIFY(LocalHostNamesMessage::fromJson(QJsonObject{{"hostNames", QJsonArray::fromStringList(many)}}));
        QVERIFY(!LocalHostNamesMessage::fromJson(QJsonObject{{"hostNames", "alpha.test"}}));
        QVERIFY(!LocalHostNamesMessage::fromJson(QJsonObject{}));
        QVERIFY(!LocalHostNamesMessage::fromJson(QJsonObject{{"hostNames", QJsonArray{5}}}));

        using Route = LocalHostNamesReply::Route;
        for (Route route : {Route::resolved, Route::networkManager, Route::hosts})
            QCOMPARE(LocalHostNamesReply::fromJson(LocalHostNamesReply{route}.toJson()).value().route, route);
        QCOMPARE(LocalHostNamesReply{Route::networkManager}.toJson(), QJsonObject({{"route", "networkManager"}}));
        QVERIFY(!LocalHostNamesReply::fromJson(QJsonObject{{"route", "dns"}}));
    }

    // The events of the watch route: "ended" needs its exit status and "taken" the program
    // that took the process, no other event carries either, and nothing else is an event.
    void watchEventDecoding_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("started") << QByteArray(R"({"event":"started","name":"Nginx","pid":4242})") << true;
        QTest::newRow("ended") << QByteArray(R"({"event":"ended","name":"Nginx","pid":4242,"exitStatus":9})") << true;
        QTest::newRow("ended without status") << QByteArray(R"({"event":"ended","name":"Nginx","pid":4242})") << false;
        QTest::newRow("started with status")
            << QByteArray(R"({"event":"started","name":"Nginx","pid":4242,"exitStatus":0})") << false;
        QTest::newRow("taken") << QByteArray(R"({"event":"taken","name":"Nginx","pid":4242,"by":777})") << true;
        QTest::newRow("taken without who") << QByteArray(R"({"event":"taken","name":"Nginx","pid":4242})") << false;
        QTest::newRow("taken with status")
            << QByteArray(R"({"event":"taken","name":"Nginx","pid":4242,"by":777,"exitStatus":0})") << false;
        QTest::newRow("ended with who")
            << QByteArray(R"({"event":"ended","name":"Nginx","pid":4242,"exitStatus":9,"by":777})") << false;
        QTest::newRow("unknown event") << QByteArray(R"({"event":"paused","name":"Nginx","pid":4242})") << false;
        QTest::newRow("no name") << QByteArray(R"({"event":"started","pid":4242})") << false;
        QTest::newRow("pid as text") << QByteArray(R"({"event":"started","name":"Nginx","pid":"4242"})") << false;
    }

    void watchEventDecoding()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const auto decoded = MonitoredProcessEvent::fromJson(json(text.constData()));
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(decoded->toJson(), json(text.constData()));
    }

    void watchReplyRoundTrip()
    {
        const WatchMonitoredProcessesReply reply{{{QStringLiteral("Nginx"), 4242, true}, {QStringLiteral("DNSMasq"), -1, false}}};
        QCOMPARE(reply.toJson(), json(R"({"processes":[{"name":"Nginx","pid":4242,"isRunning":true},)"
                                      R"({"name":"DNSMasq","pid":-1,"isRunning":false}]})"));
        QVERIFY(*WatchMonitoredProcessesReply::fromJson(reply.toJson()) == reply);
        QVERIFY(!WatchMonitoredProcessesReply::fromJson(json("{}")).has_value());
        QVERIFY(!WatchMonitoredProcessesReply::fromJson(json(R"({"processes":[{"name":"Nginx"}]})")).has_value());
    }

    void numericRanges()
    {
        QVERIFY(!MonitorProcessReply::fromJson(json(R"({"status":2147483648,"isSuccessful":true})")).has_value());
        QVERIFY(!MonitorProcessReply::fromJson(json(R"({"status":1.5,"isSuccessful":true})")).has_value());
        QVERIFY(!MonitorProcessCommand::fromJson(
                     json(R"({"name":"x","command":"y","launchPathURL":"bin","environment":{}})"))
                     .has_value());
    }

    // A file URL decodes to a local absolute path that encodes back to the same URL;
    // anything else is refused rather than changed on the way.
    void fileURLs_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path"); // empty: refused
        QTest::newRow("plain") << "file:///opt/zenk/bin/ZenkHelper" << "/opt/zenk/bin/ZenkHelper";
        QTest::newRow("escaped blank") << "file:///home/u/App%20Data" << "/home/u/App Data";
        QTest::newRow("root") << "file:///" << "/";
        QTest::newRow("extra slashes") << "file://///opt/zenk/bin/ZenkHelper" << "";
        QTest::newRow("network host") << "file://server/share/x" << "";
        QTest::newRow("relative") << "file:bin" << "";
        QTest::newRow("not a file URL") << "https://example.test/x" << "";
    }
    void fileURLs()
    {
        QFETCH(QString, url);
        QFETCH(QString, path);
        const auto decoded = FileURLMessage::fromJson(QJsonValue(url));
        QCOMPARE(decoded.has_value(), !path.isEmpty());
        if (!decoded)
            return;
        QCOMPARE(decoded->path, path);
        QCOMPARE(*FileURLMessage::fromJson(decoded->toJson()), *decoded);
    }

    void allowedCommandErrorCoding()
    {
        const QJsonObject encoded = allowedCommandErrorToJson(AllowedCommandError::authorizationNotRequested);
        QCOMPARE(encoded, json(R"({"authorizationNotRequested":{}})"));
        QVERIFY(*allowedCommandErrorFromJson(encoded) == AllowedCommandError::authorizationNotRequested);
        QVERIFY(*allowedCommandErrorFromJson(json(R"({"authorizationFailed":{}})")) == AllowedCommandError::authorizationFailed);
    }

    void frameLimit()
    {
        const char big[4] = {0x00, 0x10, 0x00, 0x01}; // 1 MiB + 1
        QVERIFY(!framing::decodeLength(big).has_value());
        const char fine[4] = {0x00, 0x00, 0x01, 0x00};
        QCOMPARE(framing::decodeLength(fine), std::optional<quint32>(256));
        const QByteArray frame = framing::encodeFrame(QJsonObject{{QStringLiteral("id"), 1}});
        QCOMPARE(*framing::decodeLength(frame.constData()), quint32(frame.size() - 4));
    }

    // ---- Embedded property lists and constants

    void helperEmbeddedLists()
    {
        const auto info = HelperToolInfoPropertyList::fromExecutable(helperPath());
        QVERIFY2(info.has_value(), qPrintable(info ? QString() : info.error()));
        QCOMPARE(info->bundleIdentifier, QStringLiteral("dev.zenk.ZenkHelper"));
        QCOMPARE(info->version.rawValue(), QStringLiteral("1.0.53"));
        QCOMPARE(info->authorizedClients.size(), 1);
        const auto requirement = ClientRequirement::parse(info->authorizedClients.first());
        QVERIFY2(requirement.has_value(), qPrintable(info->authorizedClients.first()));
        QCOMPARE(requirement->identifier, QStringLiteral("dev.zenk.Zenk"));
        QCOMPARE(requirement->minimumVersion->rawValue(), QStringLiteral("1.6.0"));

        const auto launchd = HelperToolLaunchdPropertyList::fromExecutable(helperPath());
        QVERIFY(launchd.has_value());
        QCOMPARE(launchd->label, QStringLiteral("dev.zenk.ZenkHelper"));
        QCOMPARE(launchd->machServices.size(), size_t(1));
        QCOMPARE(launchd->machServices.front().first, QStringLiteral("dev.zenk.ZenkHelper"));
        QVERIFY(launchd->machServices.front().second);

        const auto constants = SharedConstants::forHelper(helperPath());
        QVERIFY(constants.has_value());
        QCOMPARE(constants->blessedLocation, QStringLiteral("/usr/local/libexec/zenk/dev.zenk.ZenkHelper"));
        QCOMPARE(constants->blessedPropertyListLocation, QStringLiteral("/etc/systemd/system/dev.zenk.ZenkHelper.service"));
        QCOMPARE(constants->socketPath(), QStringLiteral("/run/zenk/dev.zenk.ZenkHelper.sock"));
        QVERIFY(!constants->bundledLocation.has_value());
    }

    void applicationConstants()
    {
        // This test executable carries the application's identity, like Zenk itself.
        const auto constants = SharedConstants::forApplication(QCoreApplication::applicationFilePath(), helperPath());
        QVERIFY2(constants.has_value(), qPrintable(constants ? QString() : constants.error().description));
        QCOMPARE(constants->helperToolLabel, QStringLiteral("dev.zenk.ZenkHelper"));
        QCOMPARE(constants->helperToolVersion.rawValue(), QStringLiteral("1.0.53"));
        QCOMPARE(constants->machServiceName, QStringLiteral("dev.zenk.ZenkHelper"));
        QCOMPARE(*constants->bundledLocation, helperPath());

        // The helper carries no SMPrivilegedExecutables; a plain file no sections at all.
        const auto fromHelper = SharedConstants::forApplication(helperPath(), helperPath());
        QVERIFY(!fromHelper.has_value());
        QVERIFY(fromHelper.error().kind == SharedConstants::Error::Kind::missingSMPrivilegedExecutables);
        QTemporaryDir dir;
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\n");
        plain.close();
        QVERIFY(!readEmbeddedPropertyList(plain.fileName(), EmbeddedList::info).has_value());
        QVERIFY(!readEmbeddedPropertyList(dir.filePath(QStringLiteral("missing")), EmbeddedList::info).has_value());
        const auto missingLaunchd = readEmbeddedPropertyList(QCoreApplication::applicationFilePath(), EmbeddedList::launchd);
        QVERIFY(!missingLaunchd.has_value());
        QVERIFY(missingLaunchd.error().contains(QStringLiteral(".launchd_plist")));
    }

    // A string holding a NUL byte used to abort the whole process inside the property
    // list library; it is read at its full length (the library keeps the length but not
    // the bytes after the NUL), so it cannot pass for its text before the NUL.
    void stringHoldingNulKeepsItsLength()
    {
        QByteArray bytes = plist(QStringLiteral("<key>CFBundleIdentifier</key><string>dev.zenk.Zenk@tail</string>"
                                                "<key>CFBundleVersion</key><string>1.0.53</string>"
                                                "<key>SMAuthorizedClients</key><array/>"));
        bytes.replace('@', '\0');
        const auto map = parsePropertyListDictionary(bytes);
        QVERIFY(map.has_value());
        const auto identifier = propertyListString(*map, QStringLiteral("CFBundleIdentifier"));
        QVERIFY(identifier.has_value());
        QCOMPARE(identifier->size(), qsizetype(18));
        QVERIFY(identifier->startsWith(QStringLiteral("dev.zenk.Zenk") + QChar(0)));
        const auto info = HelperToolInfoPropertyList::decode(bytes);
        QVERIFY(info.has_value());
        QVERIFY(info->bundleIdentifier != QStringLiteral("dev.zenk.Zenk"));
    }

    void infoListDecoding()
    {
        const QString clients = QStringLiteral("<key>SMAuthorizedClients</key><array><string>identifier \"a\"</string></array>");
        const auto ok = HelperToolInfoPropertyList::decode(plist(
            clients
            + QStringLiteral("<key>CFBundleVersion</key><string>2</string><key>CFBundleIdentifier</key><string>x</string>"
                             "<key>Other</key><true/>")));
        QVERIFY(ok.has_value());
        QCOMPARE(ok->version.major(), quint64(2));

        const auto badVersion = HelperToolInfoPropertyList::decode(plist(
            clients + QStringLiteral("<key>CFBundleVersion</key><string>1.x</string><key>CFBundleIdentifier</key><string>x</string>")));
        QVERIFY(!badVersion.has_value());
        QVERIFY(badVersion.error().kind == DecodingError::Kind::dataCorrupted);
        QCOMPARE(badVersion.error().description, QStringLiteral("1.x is not a valid build number"));

        const auto missing = HelperToolInfoPropertyList::decode(
            plist(QStringLiteral("<key>CFBundleVersion</key><string>1</string><key>CFBundleIdentifier</key><string>x</string>")));
        QVERIFY(!missing.has_value());
        QVERIFY(missing.error().kind == DecodingError::Kind::keyNotFound);

        const auto noServices = HelperToolLaunchdPropertyList::decode(
            plist(QStringLiteral("<key>Label</key><string>l</string><key>MachServices</key><dict/>")));
        QVERIFY(noServices.has_value());
        QVERIFY(noServices->machServices.empty());
        const auto ordered = HelperToolLaunchdPropertyList::decode(plist(QStringLiteral(
            "<key>Label</key><string>l</string><key>MachServices</key><dict><key>z.first</key><true/>"
            "<key>a.second</key><false/></dict>")));
        QVERIFY(ordered.has_value());
        QCOMPARE(ordered->machServices.front().first, QStringLiteral("z.first"));
    }

    void clientRequirement_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("rootOwned");
        QTest::newRow("test build") << "identifier \"dev.zenk.Zenk\" and info [CFBundleVersion] >= \"1.6.0\"" << true << false;
        QTest::newRow("release") << "identifier \"dev.zenk.Zenk\" and info [CFBundleVersion] >= \"1.6.0\" and owner root"
                                 << true << true;
        QTest::newRow("unknown clause") << "identifier \"dev.zenk.Zenk\" and anchor apple" << false << false;
        QTest::newRow("no identifier") << "owner root" << false << false;
        QTest::newRow("bad version") << "identifier \"a\" and info [CFBundleVersion] >= \"1.\"" << false << false;
    }

    void clientRequirement()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(bool, rootOwned);
        const auto requirement = ClientRequirement::parse(text);
        QCOMPARE(requirement.has_value(), valid);
        if (valid) {
            QCOMPARE(requirement->requireRootOwned, rootOwned);
            QCOMPARE(requirement->text(), text);
        }
    }

    void clientRequirementChecks()
    {
        auto requirement = *ClientRequirement::parse(
            QStringLiteral("identifier \"dev.zenk.Zenk\" and info [CFBundleVersion] >= \"1.6.0\""));
        const QString self = QCoreApplication::applicationFilePath();
        QVERIFY(requirement.checkPath(self).has_value());
        // The helper is someone else.
        const auto helper = requirement.checkPath(helperPath());
        QVERIFY(!helper.has_value());
        QVERIFY(helper.error().contains(QStringLiteral("dev.zenk.ZenkHelper")));
        // A higher minimum than our version.
        requirement.minimumVersion = *HelperVersion::parse(QStringLiteral("99.0"));
        QVERIFY(!requirement.checkPath(self).has_value());
        // Ownership: a group-writable copy never passes, whoever owns it.
        requirement.minimumVersion.reset();
        requirement.requireRootOwned = true;
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy"));
        QVERIFY(QFile::copy(self, copy));
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
        QVERIFY(!requirement.checkPath(copy).has_value());
    }

    // ---- Installation cache and monitor

    void installationCache()
    {
        double now = 100.0;
        int probes = 0;
        HelperInstallationCache cache(
            [&] {
                ++probes;
                return HelperInstallationCache::Status{true, probes < 3};
            },
            [&] { return now; });
        QVERIFY((cache.status() == HelperInstallationCache::Status{true, true}));
        now = 100.5;
        cache.status();
        QCOMPARE(probes, 1); // within the second: cached
        now = 100.999;
        cache.status(false);
        QCOMPARE(probes, 1);
        now = 101.0; // 1.0 s after the probe ended
        cache.status();
        QCOMPARE(probes, 2);
        cache.status(true); // forced: always probes
        QCOMPARE(probes, 3);
        now = 101.1;
        cache.invalidate();
        QVERIFY((cache.status() == HelperInstallationCache::Status{true, false}));
        QCOMPARE(probes, 4);
        cache.status();
        QCOMPARE(probes, 4);
    }

    void installationCacheConcurrentCallersShareOneProbe()
    {
        std::atomic<int> probes{0};
        HelperInstallationCache cache([&] {
            ++probes;
            QThread::msleep(100);
            return HelperInstallationCache::Status{true, true};
        });
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] { cache.status(); });
        for (auto& t : threads)
            t.join();
        QCOMPARE(probes.load(), 1);
    }

    void monitorStatus_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("unitFile");
        QTest::addColumn<bool>("executable");
        // Where the client talks to its helper: the installed helper's socket, or one of
        // its own (a helper run by hand, a test's), whose helper the installed files and
        // the registration say nothing about.
        QTest::addColumn<bool>("installedSocket");
        QTest::newRow("all three") << true << true << true << true;
        QTest::newRow("unit file deleted") << true << false << true << true;
        QTest::newRow("not registered") << false << true << true << true;
        QTest::newRow("executable missing") << true << true << false << true;
        QTest::newRow("all three, a helper of its own") << true << true << true << false;
    }

    void monitorStatus()
    {
        QFETCH(bool, registered);
        QFETCH(bool, unitFile);
        QFETCH(bool, executable);
        QFETCH(bool, installedSocket);
        QTemporaryDir dir;
        SharedConstants constants = *SharedConstants::forHelper(helperPath());
        constants.blessedPropertyListLocation = dir.filePath(QStringLiteral("dev.zenk.ZenkHelper.service"));
        constants.blessedLocation = executable ? helperPath() : dir.filePath(QStringLiteral("missing"));
        if (unitFile) {
            QFile unit(constants.blessedPropertyListLocation);
            QVERIFY(unit.open(QIODevice::WriteOnly));
        }
        QString askedFor;
        const HelperToolMonitor monitor(
            constants,
            [&](const QString& label) {
                askedFor = label;
                return registered;
            },
            [] { return std::optional<HelperVersion>(); },
            installedSocket ? constants.socketPath() : dir.filePath(QStringLiteral("own-helper.sock")));
        const auto status = monitor.determineStatus();
        QCOMPARE(askedFor, installedSocket ? QStringLiteral("dev.zenk.ZenkHelper") : QString());
        QCOMPARE(status.registeredWithLaunchd, registered && installedSocket);
        QCOMPARE(status.registrationPropertyListExists, unitFile && installedSocket);
        QCOMPARE(status.helperToolExecutable.has_value(), executable && installedSocket);
        if (executable && installedSocket)
            QCOMPARE(status.helperToolExecutable->rawValue(), QStringLiteral("1.0.53"));
    }

    void installationDecision_data()
    {
        // What the probe found, against a bundled helper 1.0.53. Versions: "" for none.
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("unitFile");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("answering");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("upToDate");
        QTest::newRow("systemd, nothing answering yet") << true << true << "1.0.53" << "" << true << true;
        QTest::newRow("systemd, older executable") << true << true << "1.0.52" << "" << true << false;
        QTest::newRow("systemd without its unit file") << true << false << "1.0.53" << "" << false << false;
        QTest::newRow("unit file but not registered") << false << true << "1.0.53" << "" << false << false;
        QTest::newRow("registered, no executable") << true << true << "" << "" << false << false;
        QTest::newRow("no systemd, current helper answering") << false << false << "" << "1.0.53" << true << true;
        QTest::newRow("no systemd, newer helper answering") << false << false << "" << "1.1.0" << true << true;
        QTest::newRow("no systemd, older helper answering") << false << false << "" << "0.9.99" << true << false;
        QTest::newRow("the running helper decides over the file") << true << true << "1.0.53" << "1.0.50" << true << false;
        QTest::newRow("nothing at all") << false << false << "" << "" << false << false;
    }

    void installationDecision()
    {
        QFETCH(bool, registered);
        QFETCH(bool, unitFile);
        QFETCH(QString, executable);
        QFETCH(QString, answering);
        HelperToolMonitor::InstallationStatus found;
        found.registeredWithLaunchd = registered;
        found.registrationPropertyListExists = unitFile;
        if (!executable.isEmpty())
            found.helperToolExecutable = *HelperVersion::parse(executable);
        if (!answering.isEmpty())
            found.answeringHelper = *HelperVersion::parse(answering);
        const auto status = HelperInstallationCache::statusFrom(found, *HelperVersion::parse(QStringLiteral("1.0.53")));
        QTEST(status.installed, "installed");
        QTEST(status.upToDate, "upToDate");
    }

    void monitorAsksTheSocket()
    {
        QTemporaryDir dir;
        SharedConstants constants = *SharedConstants::forHelper(helperPath());
        constants.blessedPropertyListLocation = dir.filePath(QStringLiteral("dev.zenk.ZenkHelper.service"));
        constants.blessedLocation = dir.filePath(QStringLiteral("missing"));
        int asked = 0;
        const HelperToolMonitor monitor(
            constants, [](const QString&) { return false; },
            [&] {
                ++asked;
                return HelperVersion::parse(QStringLiteral("1.0.60")).value();
            });
        const auto status = monitor.determineStatus();
        QCOMPARE(asked, 1);
        QVERIFY(status.answeringHelper.has_value());
        QCOMPARE(status.answeringHelper->rawValue(), QStringLiteral("1.0.60"));

        // Nothing listens at a socket path: no version, promptly.
        QVERIFY(!HelperToolMonitor::askHelperVersion(dir.filePath(QStringLiteral("none.sock"))).has_value());
    }

    // ---- Client without a helper

    void clientTransportErrors()
    {
        QTemporaryDir dir;
        XPCClient missing(dir.filePath(QStringLiteral("none.sock")));
        const auto reply = missing.sendSync(setPortRoute, SetPortCommandMessage::standardCommand({1}), 2000);
        QVERIFY(!reply.has_value());
        QVERIFY(reply.error().kind == XPCError::Kind::connectionFailed);

        XPCClient tooLong(QStringLiteral("/tmp/") + QString(120, u'x'));
        const auto longReply = tooLong.sendSync(setPortRoute, SetPortCommandMessage::standardCommand({1}), 2000);
        QVERIFY(!longReply.has_value());
        QVERIFY(longReply.error().description.contains(QStringLiteral("107")));

        // The completion form never runs on the caller's thread.
        std::promise<std::thread::id> where;
        auto future = where.get_future();
        missing.send(setPortRoute, SetPortCommandMessage::standardCommand({1}),
                     [&](std::expected<SetPortCommandMessageReply, XPCError>) { where.set_value(std::this_thread::get_id()); });
        QVERIFY(future.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QVERIFY(future.get() != std::this_thread::get_id());
    }

    void socketPathSetting()
    {
        qputenv("ZENK_HELPER_SOCKET", "/tmp/zh-from-env.sock");
        QCOMPARE(XPCClientHelper::socketPath(), QStringLiteral("/tmp/zh-from-env.sock"));
        qunsetenv("ZENK_HELPER_SOCKET");
        QCOMPARE(XPCClientHelper::socketPath(), QStringLiteral("/run/zenk/dev.zenk.ZenkHelper.sock"));
    }

    void socketPathFromThePreferencesFile()
    {
        // The same file as every other preference: $XDG_CONFIG_HOME/Zenk/Zenk.conf.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY2(!config.isEmpty(), "the test runner gives each test its own XDG_CONFIG_HOME");
        QDir().mkpath(config + QStringLiteral("/Zenk"));
        QFile conf(config + QStringLiteral("/Zenk/Zenk.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[General]\nhelper_socket_path=/tmp/zh-from-conf.sock\n");
        conf.close();
        auto removeConf = qScopeGuard([&] { conf.remove(); });
        qunsetenv("ZENK_HELPER_SOCKET");
        QCOMPARE(XPCClientHelper::socketPath(), QStringLiteral("/tmp/zh-from-conf.sock"));
        // The environment still wins over the file.
        qputenv("ZENK_HELPER_SOCKET", "/tmp/zh-from-env.sock");
        QCOMPARE(XPCClientHelper::socketPath(), QStringLiteral("/tmp/zh-from-env.sock"));
        qunsetenv("ZENK_HELPER_SOCKET");
    }
};

QTEST_GUILESS_MAIN(TestHelperProto)
#include "tst_helperproto.moc"
