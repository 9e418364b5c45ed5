// bin/Zenk and the real helper on a system that runs neither systemd-resolved nor
// NetworkManager's dnsmasq, as a Debian desktop with a plain /etc/resolv.conf: the helper
// runs in a private mount namespace where a temporary hosts file, a plain resolv.conf and
// an nsswitch.conf reading "files dns" lie over the system's (the real /etc never
// changes). After the application starts with a parked site, the system's own look-up
// (getent, through glibc's resolver as a browser's) gives 127.0.0.1 for the site's name,
// from the helper's block in that hosts file; the user's lines stay as they were.
#include "tests/support/HelperProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace zenk;

namespace {

const QByteArray userHosts = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n# the user's own line  \n"
                             "192.0.2.7 printer.lan\n";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class E2eLocalDomainTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QString m_hosts;
    std::unique_ptr<test::HelperProcess> m_helper;
    test::AppProcess m_app;
    QByteArray m_realHosts;

    QString diagnostics() { return m_app.diagnostics(4000) + "\nhelper:\n" + m_helper->output(); }

    // getent's answer for `name` in the helper's namespace, trimmed.
    QByteArray lookUp(const QString& name)
    {
        const QStringList command = m_helper->inHelperNamespace({"getent", "hosts", name});
        return test::runProgram(command.first(), command.mid(1), {}, 10000).text.simplified();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        m_realHosts = readFile("/etc/hosts");
        m_hosts = m_files.filePath("hosts");
        QVERIFY(test::writeFile(m_hosts, userHosts));
        m_helper = std::make_unique<test::HelperProcess>(test::HelperProcess::Options{.hostsFile = m_hosts});
        const auto helper = test::startHelperAsRoot(
            *m_helper, {test::AppProcess::executable(), "nginx", "dnsmasq", "php-fpm8.2", "getent", "unshare", "nsenter"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));
        QVERIFY2(m_helper->waitForOutput("the names of the sites go into /etc/hosts"), qPrintable(m_helper->output()));
        // Nothing names the site before the application runs.
        QCOMPARE(lookUp("demo.test"), QByteArray());

        const test::RunPorts ports = test::useFreePorts();
        QVERIFY(ports.http != 0);
        QVERIFY(!test::parkDemoSite("<?php echo 'Hello from demo';").isEmpty());
        QVERIFY2(m_app.start(), qPrintable(m_app.errorString()));
    }

    void cleanupTestCase()
    {
        if (m_app.isRunning())
            QVERIFY(m_app.quit());
        if (m_helper)
            QVERIFY(m_helper->stop());
        // The system's own file never changed, and nothing was made beside it.
        QCOMPARE(readFile("/etc/hosts"), m_realHosts);
        QCOMPARE(QDir("/etc").entryList({".hosts.zenk-*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    void siteNameResolvesThroughTheHostsFile()
    {
        QVERIFY2(test::waitFor([&] { return lookUp("demo.test") == "127.0.0.1 demo.test"; }, 30000),
                 qPrintable(QString::fromUtf8(lookUp("demo.test")) + "\n" + diagnostics()));
        const QByteArray hosts = readFile(m_hosts);
        // The user's lines first, byte for byte, then the helper's block with the site's
        // line (and those of the other sites the application serves).
        const QByteArray line = "127.0.0.1\tdemo.test\t# uid " + QByteArray::number(::getuid()) + "\n";
        QVERIFY2(hosts.startsWith(userHosts + "# BEGIN Zenk local sites (kept by ZenkHelper; removed when it is "
                                              "uninstalled)\n"),
                 hosts.constData());
        QVERIFY2(hosts.contains("\n" + line), hosts.constData());
        QVERIFY2(hosts.endsWith("\n# END Zenk local sites\n"), hosts.constData());
        // The user's entries answer as before; names no site has stay unknown.
        QCOMPARE(lookUp("printer.lan"), QByteArray("192.0.2.7 printer.lan"));
        QCOMPARE(lookUp("nothing-here.test"), QByteArray());
        QVERIFY2(m_helper->output().contains("local-host-names from pid"), qPrintable(m_helper->output()));
        QVERIFY2(m_helper->output().contains("route hosts"), qPrintable(m_helper->output()));
    }
};

QTEST_GUILESS_MAIN(E2eLocalDomainTest)
#include "tst_e2e_local_domain.moc"
