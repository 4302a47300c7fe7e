/*
 * Checks how a self-check gets its source connection: the command line names a JSON file, the file
 * is read into an endpoint, a token and optional certificates, and such certificates can be added
 * to the TLS trust of the process. The fixture writes real files with chosen permission bits into
 * a temporary directory and collects the text of a refusal. Wherever a refusal goes through the
 * fixture, the token must not appear in it.
 */
#include <app/selfcheck/SourceConnectionFile.h>
#include <app/shell/LaunchOptions.h>
#include <testsupport/TestCertificateAuthority.h>
#include <testsupport/TestSupport.h>

#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ferrotune {
namespace {

const QString token = QStringLiteral("t0ken-that-must-never-show-in-any-error-text");

TEST(LaunchOptionsTest, TheConnectionFileFlagTakesAValueAndNeedsASelfCheckMode)
{
    // A problem does not clear the file: the first value is kept beside it, so with the flag given
    // twice "a" stays. The flag and its value are two arguments, so the form with an equals sign
    // sets no file and raises no problem.
    const struct {
        const char* name;
        QStringList arguments;
        std::optional<QString> file;
        bool problem;
    } cases[] = {
        {"with the interface test", {"ferrotune", "--ui-test", "--source-connection-file", "/tmp/c.json"}, "/tmp/c.json", false},
        {"before the smoke test", {"ferrotune", "--source-connection-file", "c.json", "--smoke-test"}, "c.json", false},
        {"with the shortcut check", {"ferrotune", "--shortcut-smoke-test", "--source-connection-file", "c"}, "c", false},
        {"without a self-check", {"ferrotune", "--muted", "--source-connection-file", "c.json"}, "c.json", true},
        {"with the benchmark only", {"ferrotune", "--performance-test", "--source-connection-file", "c"}, "c", true},
        {"the value is no flag", {"ferrotune", "--source-connection-file", "--smoke-test"}, "--smoke-test", true},
        {"without a value", {"ferrotune", "--smoke-test", "--source-connection-file"}, std::nullopt, true},
        {"given twice", {"ferrotune", "--smoke-test", "--source-connection-file", "a", "--source-connection-file", "b"}, "a", true},
        {"absent", {"ferrotune", "--smoke-test"}, std::nullopt, false},
        {"a prefix is no flag", {"ferrotune", "--source-connection-file=c.json"}, std::nullopt, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const LaunchOptions options = LaunchOptions::parse(test.arguments);
        EXPECT_EQ(options.sourceConnectionFile, test.file);
        EXPECT_EQ(!options.problem.isEmpty(), test.problem) << options.problem.toStdString();
    }
    // The word after the flag is taken as its value even when it looks like a flag, so
    // --smoke-test is used up here and turns no mode on. That is also why the table expects a
    // problem for these arguments.
    EXPECT_FALSE(LaunchOptions::parse({"ferrotune", "--source-connection-file", "--smoke-test"}).smokeMode);
}

class ConnectionFileTest : public ::testing::Test {
protected:
    QString write(const QByteArray& contents, mode_t mode = 0600, const QString& name = QStringLiteral("c.json"))
    {
        const QString path = directory.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();
        // The mode of a newly created file is cut by the umask, so chmod sets the exact bits a
        // case asks for, such as 0644.
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }

    // Returns the error's text, or an empty string when the file is accepted. Callers look for a
    // non-empty phrase in it, so a file that is wrongly accepted fails their check. An exception
    // of another type is not caught and fails the test.
    QString refusal(const QString& path)
    {
        try {
            readSourceConnectionFile(path);
        } catch (const SourceConnectionFileError& error) {
            EXPECT_FALSE(error.description().contains(token)) << "the token is never repeated";
            return error.description();
        }
        return {};
    }

    QTemporaryDir directory;
};

TEST_F(ConnectionFileTest, ReadsAPrivateFileWithAndWithoutACertificate)
{
    const QByteArray plain = "{\"endpoint\": \"http://127.0.0.1:8080\", \"token\": \"" + token.toUtf8() + "\"}";
    const SourceConnectionFile read = readSourceConnectionFile(write(plain, 0600));
    EXPECT_EQ(read.endpoint, QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(read.token, token);
    EXPECT_FALSE(read.trustedCertificatePath);
    EXPECT_TRUE(read.trustedCertificates.isEmpty());
    EXPECT_NO_THROW(readSourceConnectionFile(write(plain, 0400))) << "read-only for the owner is fine";

    const QString pem = directory.filePath(QStringLiteral("ca.pem"));
    QFile certificate(pem);
    ASSERT_TRUE(certificate.open(QIODevice::WriteOnly));
    certificate.write(testing::TestCertificateAuthority::shared().certificate().toPem());
    certificate.close();
    const QByteArray withCertificate = "{\"endpoint\": \"https://127.0.0.1\", \"token\": \"" + token.toUtf8() +
                                       "\", \"trustedCertificate\": \"" + QFile::encodeName(pem) + "\"}";
    // The path comes back as the file gives it, together with the certificates already loaded from
    // it. Loading is part of reading, so a path that leads nowhere is refused here, as the missing
    // certificate case below shows.
    const SourceConnectionFile trusted = readSourceConnectionFile(write(withCertificate, 0600));
    EXPECT_EQ(trusted.trustedCertificatePath, pem);
    ASSERT_EQ(trusted.trustedCertificates.size(), 1);
    EXPECT_EQ(trusted.trustedCertificates.first(), testing::TestCertificateAuthority::shared().certificate());
}

TEST_F(ConnectionFileTest, RefusesFilesOthersMayReadAndMalformedOnes)
{
    const QByteArray valid = "{\"endpoint\": \"http://127.0.0.1:1\", \"token\": \"" + token.toUtf8() + "\"}";
    // To the owner's 0600, mode 0640 adds reading by the group, 0604 by others and 0644 by both,
    // so a check of only one of these bits would miss a case. The oversized file is one byte past
    // the limit and, being all spaces, is not JSON either: the size must be reported before the
    // format.
    const struct {
        const char* name;
        QByteArray contents;
        mode_t mode;
        const char* mentions;
    } cases[] = {
        {"readable by all", valid, 0644, "chmod 600"},
        {"readable by the group", valid, 0640, "chmod 600"},
        {"readable by others", valid, 0604, "chmod 600"},
        {"not JSON", "{\"endpoint\": ", 0600, "格式不对"},
        {"not an object", "[\"http://127.0.0.1:1\"]", 0600, "JSON 对象"},
        {"no token", "{\"endpoint\": \"http://127.0.0.1:1\"}", 0600, "\"token\""},
        {"empty endpoint", "{\"endpoint\": \"\", \"token\": \"" + token.toUtf8() + "\"}", 0600, "\"endpoint\""},
        {"token not text", "{\"endpoint\": \"http://127.0.0.1:1\", \"token\": 12}", 0600, "\"token\""},
        {"unknown key", "{\"endpoint\": \"http://127.0.0.1:1\", \"token\": \"" + token.toUtf8() + "\", \"tokn\": 1}",
         0600, "\"tokn\""},
        {"missing certificate",
         "{\"endpoint\": \"https://127.0.0.1\", \"token\": \"" + token.toUtf8() +
             "\", \"trustedCertificate\": \"/nonexistent/ca.pem\"}",
         0600, "/nonexistent/ca.pem"},
        {"too large", QByteArray(maximumConnectionFileBytes + 1, ' '), 0600, "过大"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const QString problem = refusal(write(test.contents, test.mode));
        EXPECT_TRUE(problem.contains(QString::fromUtf8(test.mentions))) << problem.toStdString();
    }
    EXPECT_TRUE(refusal(directory.filePath(QStringLiteral("absent.json"))).contains(QStringLiteral("无法读取")));
    EXPECT_TRUE(refusal(directory.path()).contains(QStringLiteral("不是普通文件")));
    // A certificate path that holds no certificate.
    const QString notPem = write("not a certificate", 0644, QStringLiteral("bad.pem"));
    const QString problem = refusal(write("{\"endpoint\": \"https://127.0.0.1\", \"token\": \"" + token.toUtf8() +
                                          "\", \"trustedCertificate\": \"" + QFile::encodeName(notPem) + "\"}"));
    EXPECT_TRUE(problem.contains(QStringLiteral("PEM"))) << problem.toStdString();
}

TEST(ProcessTrustTest, TrustedCertificatesJoinTheDefaultConfigurationOfThisProcess)
{
    // The default configuration belongs to the whole process, so it is saved here and put back at
    // the end. Otherwise later tests would trust the test authority too, and the check that it is
    // absent at first would fail when this test is repeated in one process.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    const QSslCertificate authority = testing::TestCertificateAuthority::shared().certificate();
    ASSERT_FALSE(before.caCertificates().contains(authority));
    trustCertificatesForThisProcess({authority});
    EXPECT_TRUE(QSslConfiguration::defaultConfiguration().caCertificates().contains(authority));
    QSslConfiguration::setDefaultConfiguration(before);
}

} // namespace
} // namespace ferrotune
