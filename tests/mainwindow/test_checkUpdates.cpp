// The update check: version numbers, reply validation, the request address,
// and whole checks against a small HTTPS server on this machine with a
// certificate made for the test.

#include "mainwindow/checkUpdates.h"
#include "windowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>
#include <memory>

namespace {

// Answers every request with one fixed body, over TLS or plain.
class replyServer : public QTcpServer
{
public:
    QByteArray body;
    // Read anew for each incoming connection, like body, so a test can switch between TLS and
    // plain while the server keeps listening.
    bool tls = true;
    QSslCertificate certificate;
    QSslKey key;
    // Only the TLS path fills this, because the plain path answers without reading the request.
    QList<QByteArray> requestLines;
    // Counted before any handshake, so a client that connects and then rejects the certificate is
    // counted too.
    int connections = 0;

protected:
    // QTcpServer calls this with the raw descriptor. The socket is handled right here and never
    // queued, so nextPendingConnection() has nothing to return.
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        auto *socket = new QSslSocket(this);
        // No signal is connected yet at this point, so the failed socket is deleted directly.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The socket is still emitting its own signal here, so it must be deleted later rather
        // than at once.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        if (!tls) {
            // A plain server answers at once, whatever the client sends.
            socket->write(response());
            // disconnectFromHost() first sends what is still waiting to be written, so the reply
            // is not cut off.
            socket->disconnectFromHost();
            return;
        }
        // A request may arrive in several pieces. The lambda shares ownership of this buffer,
        // which therefore lives as long as the connection to readyRead.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // An empty line ends the request headers. Until it has arrived the lambda returns and
            // waits for more data; a GET has no body to wait for after it.
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            requestLines.append(buffer->left(buffer->indexOf("\r\n")));
            buffer->clear();
            socket->write(response());
            socket->disconnectFromHost();
        });
        // Certificate and key must be set before startServerEncryption(), since the handshake
        // presents them to the client.
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->startServerEncryption();
    }

    QByteArray response() const
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
};

// Both members stay null when no certificate could be made; the fixture tests for that and skips.
struct credentials_t {
    QSslCertificate certificate;
    QSslKey key;
};

// A self-signed certificate for localhost and 127.0.0.1, made once.
const credentials_t &localCredentials()
{
    // The lambda runs once per process, on the first call. A failure is kept as well, so later
    // tests skip without starting openssl again.
    static credentials_t made = [] {
        credentials_t c;
        const QString dir = testSupport::freshDir("tlsCertificate");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "2",
                                  "-subj", "/CN=localhost", "-addext",
                                  "subjectAltName=DNS:localhost,IP:127.0.0.1"});
        // waitForFinished() also returns false when openssl is not installed or takes longer than
        // 30 seconds.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return c;
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(dir + "/cert.pem");
        if (!certs.isEmpty())
            c.certificate = certs.first();
        // The algorithm has to match the "ec" key requested above, otherwise the key comes out
        // null.
        c.key = QSslKey(testSupport::readFile(dir + "/key.pem"), QSsl::Ec);
        return c;
    }();
    return made;
}

class checkUpdatesTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        // The base class goes first: options is used further down.
        mainWindowTest::SetUp();
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "Qt has no TLS support here";
        const credentials_t &c = localCredentials();
        if (c.certificate.isNull() || c.key.isNull())
            GTEST_SKIP() << "openssl could not make a test certificate";
        // Trusting the test certificate changes the default for the whole process, so the original
        // is kept for TearDown() and for resets within a test.
        savedSsl = QSslConfiguration::defaultConfiguration();
        server.certificate = c.certificate;
        server.key = c.key;
        // Without a port argument the system picks a free one, so the address can only be put
        // together after listen() has succeeded.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        options->misc.updateCheckAddress = QString("https://127.0.0.1:%1").arg(server.serverPort());
        window = std::make_unique<QWidget>();
    }
    void TearDown() override
    {
        QSslConfiguration::setDefaultConfiguration(savedSsl);
        mainWindowTest::TearDown();
    }
    // The certificate is self-signed, so it has to be its own authority. Call this before starting
    // a check, as it changes the default that new requests start from.
    void trustTestCertificate()
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.addCaCertificate(server.certificate);
        QSslConfiguration::setDefaultConfiguration(c);
    }
    // Runs one check to its end and lets deferred deletions happen.
    void runCheck(checkUpdates &check, bool force)
    {
        // The spy must exist before doCheck(), because a check that fails early may emit the
        // signal before doCheck() returns.
        QSignalSpy finished(&check, &checkUpdates::checkFinished);
        check.doCheck(force);
        // wait() only notices further emissions, so waiting after the signal has already come
        // would run into the timeout.
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(20000));
        }
        // processEvents() does not reliably deliver deferred deletions outside an event loop, so
        // they are sent by hand. The second round catches objects that were released while events
        // were processed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QSslConfiguration savedSsl;
    replyServer server;
    std::unique_ptr<QWidget> window;
};

// A label of the dialog as a person reads it: found by what it is called.
QLabel *label(const QObject &dialog, const char *name)
{
    return probe::find<QLabel>(dialog, name);
}

} // namespace

// A version becomes major * 10000 + minor * 100 + patch, so 3.11.1 gives 30000 + 1100 + 1 = 31101.
// Two or three parts are accepted, anything else gives 0. Empty parts are dropped, which makes
// "3..11" equal to 3.11.
TEST(checkUpdatesParsing, versionNumbers)
{
    const struct {
        const char *text;
        int value;
    } cases[] = {{"3.12", 31200}, {"3.11.1", 31101}, {"4", 0},          {"1.2.3.4", 0},
                 {"", 0},         {"3..11", 31100},  {"10.0.5", 100005}};
    for (const auto &c : cases)
        EXPECT_EQ(parseVersion(c.text), c.value) << c.text;
}

// A valid reply has exactly five non-empty parts between '#' signs, and its length must lie within
// limits. The second part is the version, the third the date and the fourth the notes.
TEST(checkUpdatesParsing, replyShapeAndLength)
{
    // The long case has five proper parts but 16 + 4096 + 4 = 4116 bytes, so only its length can
    // make it invalid. In the same way "a#3.2#b#c#d" has five parts but just 11 bytes.
    const QByteArray filler(4096, 'x');
    const struct {
        const char *name;
        QByteArray reply;
        bool valid;
    } cases[] = {
        {"five parts", "ok#3.12#01.2018#Faster merging#end", true},
        {"empty parts dropped", "##ok#3.12##01.2018#notes#end##", true},
        {"four parts", "ok#3.12#01.2018#notes and more", false},
        {"six parts", "ok#3.12#01.2018#notes#end#extra", false},
        {"too short", "a#3.2#b#c#d", false},
        {"too long", "ok#3.12#01.2018#" + filler + "#end", false},
        {"no separators", "just some text of a web page", false},
    };
    for (const auto &c : cases) {
        const updateReply_t r = parseUpdateReply(c.reply);
        EXPECT_EQ(r.valid, c.valid) << c.name;
    }
    // The umlaut shows that the notes are decoded as UTF-8, and "x" and "y" show that the first
    // and last part may hold any text.
    const updateReply_t r = parseUpdateReply(QString::fromUtf8("x#3.12#01.2018#Schnellere Zusammenführung#y").toUtf8());
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.version, "3.12");
    EXPECT_EQ(r.releaseDate, "01.2018");
    EXPECT_EQ(r.notes, QString::fromUtf8("Schnellere Zusammenführung"));
}

TEST(checkUpdatesParsing, onlyHttpsAddressesAndNoEmailAddress)
{
    // The trailing slash of the base must not lead to a double slash in the path, while a path in
    // the base, as in the next address, is kept in front.
    const QUrl url = updateRequestUrl("https://lumidra.org/", "3.11.1");
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.path(), "/vercheck/index3.php");
    EXPECT_EQ(url.query(), "email=&ver=3.11.1");
    EXPECT_EQ(updateRequestUrl("https://example.test/base", "3.11.1").path(), "/base/vercheck/index3.php");
    // Refused are other schemes, a missing scheme, an empty text and an https address without a
    // host.
    for (const char *refused : {"http://lumidra.org", "ftp://lumidra.org", "lumidra.org", "", "https://"})
        EXPECT_FALSE(updateRequestUrl(refused, "3.11.1").isValid()) << refused;
}

TEST(checkUpdatesParsing, silentCheckNeverInTestsOrTheAutomaticRun)
{
    // If the variable were not set, the next check would not be testing test mode, and the restore
    // below would set an empty value.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("LUMIDRA_TEST_MODE"));
    EXPECT_FALSE(checkUpdates::silentCheckAllowed(true, false)) << "test mode";
    const QByteArray saved = qgetenv("LUMIDRA_TEST_MODE");
    qunsetenv("LUMIDRA_TEST_MODE");
    // The results are collected first and judged after the restore, so the variable is missing for
    // as short a time as possible. The first argument is the user's setting, the second marks an
    // automatic run.
    const bool allowed = checkUpdates::silentCheckAllowed(true, false);
    const bool automatic = checkUpdates::silentCheckAllowed(true, true);
    const bool switchedOff = checkUpdates::silentCheckAllowed(false, false);
    qputenv("LUMIDRA_TEST_MODE", saved);
    EXPECT_TRUE(allowed);
    EXPECT_FALSE(automatic);
    EXPECT_FALSE(switchedOff);
}

TEST_F(checkUpdatesTest, newerVersionShowsTheDialogWithNotesAsPlainText)
{
    trustTestCertificate();
    // 3.12.0 counts as 31200 against 31101 for the running 3.11.1, so it is newer. The markup and
    // the line break are there to test how the notes are escaped.
    server.body = "ok#3.12.0#01.2018#<b>Faster</b> <a href=\"http://evil.test\">merge</a>\nline two#end";
    checkUpdates check(window.get());
    runCheck(check, false); // a newer version shows even in a silent check
    EXPECT_TRUE(messages.empty());
    // Has to be an ASSERT, since the next line reads the first element.
    ASSERT_EQ(server.requestLines.size(), 1);
    const QByteArray line = server.requestLines[0];
    EXPECT_TRUE(line.startsWith("GET /vercheck/index3.php?email=&ver=3.11.1 HTTP/1.1")) << line.constData();

    checkUpdatesDialog *d = check.lastDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->isModal());
    EXPECT_FALSE(label(*d, "headerLabel")->isHidden());
    EXPECT_FALSE(label(*d, "downloadRow")->isHidden());
    EXPECT_FALSE(label(*d, "historyRow")->isHidden());
    EXPECT_TRUE(label(*d, "noUpdatesLabel")->isHidden());
    EXPECT_FALSE(label(*d, "notesLabel")->isHidden());
    EXPECT_TRUE(label(*d, "releaseLabel")->text().contains("3.12.0"));
    EXPECT_TRUE(label(*d, "releaseLabel")->text().contains("01.2018"));
    // The notes' markup is shown as text: no link or bold from the network.
    EXPECT_TRUE(label(*d, "notesLabel")->text().contains("&lt;b&gt;Faster&lt;/b&gt;"));
    EXPECT_FALSE(label(*d, "notesLabel")->text().contains("<a "));
    EXPECT_TRUE(label(*d, "notesLabel")->text().contains("<br>line two"));
    // From here on this local name hides the fixture's server and means the configured address.
    const QString server = options->misc.updateCheckAddress;
    EXPECT_TRUE(label(*d, "downloadRow")->text().contains(server + "/download/"));
    EXPECT_TRUE(label(*d, "historyRow")->text().contains(server + "/version/"));
    // The reply is gone.
    EXPECT_TRUE(check.findChildren<QNetworkReply *>().isEmpty());

    // Closing stores "Check automatically" and frees the dialog.
    options->misc.autoCheckUpdates = true;
    // The setting was just switched on and the box is now cleared, so only storing on close can
    // make the setting false.
    probe::find<QCheckBox>(*d, "autoCheckBox")->setChecked(false);
    // The pointer d dangles once the dialog is deleted; QPointer turns null instead and can be
    // tested.
    QPointer<checkUpdatesDialog> watched(d);
    d->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(options->misc.autoCheckUpdates);
    EXPECT_TRUE(watched.isNull());
}

TEST_F(checkUpdatesTest, sameVersionIsReportedOnlyWhenAsked)
{
    trustTestCertificate();
    server.body = "ok#3.11.1#12.2017#These notes stay hidden#end";
    checkUpdates check(window.get());
    runCheck(check, false);
    EXPECT_EQ(check.lastDialog(), nullptr) << "a silent check with nothing new shows nothing";
    EXPECT_TRUE(messages.empty());

    // The same object runs a second check, now forced, against an unchanged reply, so only the
    // force flag accounts for the dialog.
    runCheck(check, true);
    checkUpdatesDialog *d = check.lastDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(label(*d, "noUpdatesLabel")->isHidden());
    EXPECT_TRUE(label(*d, "headerLabel")->isHidden());
    EXPECT_TRUE(label(*d, "downloadRow")->isHidden());
    EXPECT_TRUE(label(*d, "historyRow")->isHidden());
    EXPECT_TRUE(label(*d, "notesLabel")->isHidden());
    // Two requests show that the silent check did ask the server and was not merely skipped.
    EXPECT_EQ(server.requestLines.size(), 2);
    EXPECT_TRUE(check.findChildren<QNetworkReply *>().isEmpty());
}

TEST_F(checkUpdatesTest, failuresAreReportedOnlyWhenAsked)
{
    // This text belongs to checks that get no usable answer over https; the next one belongs to
    // replies that arrive but do not parse.
    const QString cannot = "Cannot check for updates due to network connection or server problem.";
    const QString unable = "Unable to check for updates.";
    const QByteArray filler(5000, 'y');
    // Except in the first two rows and the last, the body is a valid reply, so the failure must
    // come from the connection or the address.
    const struct {
        const char *name;
        bool trusted;
        bool tls;
        QByteArray body;
        QString address; // empty: the test server over https
        QString expected;
    } cases[] = {
        {"four parts", true, true, "ok#3.12#01.2018#notes only", QString(), unable},
        {"longer than 4096", true, true, "ok#3.12#01.2018#" + filler + "#end", QString(), unable},
        {"untrusted certificate", false, true, "ok#3.12#01.2018#notes#end", QString(), cannot},
        {"server speaks no TLS", true, false, "ok#3.12#01.2018#notes#end", QString(), cannot},
        {"plain http address", true, false, "ok#3.12#01.2018#notes#end", "http://127.0.0.1:%1", cannot},
        {"nothing listening", true, true, "", "https://127.0.0.1:1", cannot},
    };
    // The loop overwrites the option, so the address of the test server is kept here.
    const QString serverAddress = options->misc.updateCheckAddress;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, the trust added for an earlier row would carry over and the
        // untrusted row would succeed.
        QSslConfiguration::setDefaultConfiguration(savedSsl);
        if (c.trusted)
            trustTestCertificate();
        server.tls = c.tls;
        server.body = c.body;
        server.connections = 0;
        // "%1" stands for the server's port, which is known only at run time. arg() is called only
        // where the marker exists, as Qt warns otherwise.
        options->misc.updateCheckAddress =
            c.address.isEmpty() ? serverAddress : c.address.contains("%1") ? c.address.arg(server.serverPort()) : c.address;
        for (bool force : {false, true}) {
            messages.clear();
            checkUpdates check(window.get());
            runCheck(check, force);
            EXPECT_EQ(check.lastDialog(), nullptr);
            EXPECT_TRUE(check.findChildren<QNetworkReply *>().isEmpty());
            if (force) {
                // The size must be exactly one: a failure is reported once, and the lines below
                // read the first message.
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
                EXPECT_EQ(messages[0].text, c.expected);
            } else {
                EXPECT_TRUE(messages.empty()) << "a silent check reports nothing";
            }
        }
        // c.name is a plain char pointer, so it is wrapped in QString to compare the text and not
        // the address. The count covers both the silent and the forced check.
        if (QString(c.name) == "plain http address") {
            EXPECT_EQ(server.connections, 0) << "an http address is refused before connecting";
        }
    }
}

TEST_F(checkUpdatesTest, windowCommandChecksAndStartUpCheckStaysOffInTests)
{
    trustTestCertificate();
    server.body = "ok#3.11.1#12.2017#notes#end";
    // With the setting on, test mode is what must hold back the check at start-up.
    options->misc.autoCheckUpdates = true;
    mainWindow w;
    w.splashFinished(nullptr);
    checkUpdates *updateCheck = probe::find<checkUpdates>(w);
    ASSERT_NE(updateCheck, nullptr);
    EXPECT_FALSE(updateCheck->busy()) << "no silent check in a test run";
    EXPECT_EQ(server.connections, 0);

    // Created after the start-up part and before the trigger, so it records only the check started
    // by the command.
    QSignalSpy finished(updateCheck, &checkUpdates::checkFinished);
    QAction *checkUpdatesAct = probe::action(w, "checkUpdatesAct");
    ASSERT_NE(checkUpdatesAct, nullptr);
    ASSERT_TRUE(checkUpdatesAct->isEnabled());
    checkUpdatesAct->trigger();
    ASSERT_TRUE(finished.wait(20000));
    ASSERT_NE(updateCheck->lastDialog(), nullptr);
    EXPECT_EQ(updateCheck->lastDialog()->parentWidget(), &w);
    // The server offers the running version, for which a silent check shows no dialog. This label
    // therefore proves that the command runs a forced check.
    EXPECT_FALSE(label(*updateCheck->lastDialog(), "noUpdatesLabel")->isHidden());
}

// Uses the base fixture, which does not replace the address with that of a local server, so the
// default is visible.
TEST_F(mainWindowTest, updateAddressIsAStoredSettingWithAnHttpsDefault)
{
    EXPECT_EQ(options->misc.updateCheckAddress, "https://lumidra.org");
    EXPECT_TRUE(updateRequestUrl(options->misc.updateCheckAddress, "3.11.1").isValid());
    platformSettings()->setValue("Misc/UpdateCheckAddress", "https://updates.example.test/lumidra");
    // A newly built settings object reads the stored value, whereas options was filled before the
    // value was written.
    programOptionsSettings stored;
    EXPECT_EQ(stored.misc.updateCheckAddress, "https://updates.example.test/lumidra");
}
