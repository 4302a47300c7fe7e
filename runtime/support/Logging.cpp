#include <runtime/support/Logging.h>

#include <QRegularExpression>

namespace ferrotune {

QString logSafe(QString text)
{
    static const QRegularExpression address(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://)(?:[^\s/?#@]*@)?([^\s?#]*)(?:[?#]\S*)?)"));
    return text.replace(address, QStringLiteral("\\1\\2"));
}

} // namespace ferrotune
