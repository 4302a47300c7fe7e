// preferences_probe <directory> <suite> write-int <key> <value>
// preferences_probe <directory> <suite> read <key>        prints "<type> <value>"
// preferences_probe <directory> <suite> churn <key>       rewrites a large value forever
// preferences_probe <directory> <suite> write-many <prefix> <count>
//     sets <prefix>0 .. <prefix><count - 1> to 0 .. count - 1, one key at a time

#include <platform/preferences/PreferencesStore.h>

#include <QCoreApplication>
#include <QMetaType>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        return 2;
    }
    ferrotune::JsonFilePreferencesStore store(args[2], args[1]);
    const QString command = args[3];
    const QString key = args[4];
    if (command == QLatin1String("write-int") && args.size() == 6) {
        return store.setInteger(key, args[5].toLongLong()) ? 0 : 1;
    }
    if (command == QLatin1String("write-many") && args.size() == 6) {
        const qint64 count = args[5].toLongLong();
        for (qint64 index = 0; index < count; ++index) {
            if (!store.setInteger(key + QString::number(index), index)) {
                return 1;
            }
        }
        return 0;
    }
    if (command == QLatin1String("read")) {
        const auto value = store.object(key);
        if (!value) {
            std::printf("absent\n");
        } else {
            std::printf("%s %s\n", value->metaType().name(), qPrintable(value->toString()));
        }
        return 0;
    }
    if (command == QLatin1String("churn")) {
        for (qint64 round = 0;; ++round) {
            store.setString(key, QString(200000, QChar(char16_t(u'a' + round % 26))));
            std::printf("wrote %lld\n", static_cast<long long>(round));
            std::fflush(stdout);
        }
    }
    return 2;
}
