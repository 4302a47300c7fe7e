// Canned answers for the loopback server: fixed bodies, redirects, bodies
// without framing or with a wrong length, stalls, slow bodies and ranged
// bytes with cut-offs and held-back parts.

#include <testsupport/LoopbackServer.h>

#include <QTimer>

#include <algorithm>
#include <memory>

namespace ferrotune::testing {

namespace responses {

Handler ok(QByteArray body, QByteArray contentType)
{
    // The lambda owns both byte arrays, so one handler can answer the same way for as many
    // requests as it gets.
    return [body = std::move(body), contentType = std::move(contentType)](ExchangePtr exchange) {
        exchange->respond(200, body, {{"Content-Type", contentType}});
    };
}

Handler status(int status, QByteArray body, HeaderList headers)
{
    return [status, body = std::move(body), headers = std::move(headers)](ExchangePtr exchange) {
        exchange->respond(status, body, headers);
    };
}

Handler redirect(QByteArray location, int status)
{
    return [location = std::move(location), status](ExchangePtr exchange) {
        // The empty body still gets a Content-Length of 0 from respond(), so the client can follow
        // the redirect on the same connection.
        exchange->respond(status, {}, {{"Location", location}});
    };
}

Handler unframed(QByteArray body, QByteArray contentType)
{
    return [body = std::move(body), contentType = std::move(contentType)](ExchangePtr exchange) {
        // With no Content-Length, end() finds no declared length and closes the connection, which
        // is how the client learns that the body is over.
        exchange->writeHead(200, {{"Content-Type", contentType}, {"Connection", "close"}});
        exchange->writeBody(body);
        exchange->end();
    };
}

Handler declaredLength(qint64 declaredLength, QByteArray body, QByteArray contentType)
{
    return [declaredLength, body = std::move(body), contentType = std::move(contentType)](ExchangePtr exchange) {
        // The Connection header forces the close even when the body happens to match. With
        // declaredLength 10 and a 4-byte body, the client sees the connection end 6 bytes short.
        exchange->writeHead(200, {{"Content-Type", contentType},
                                  {"Content-Length", QByteArray::number(declaredLength)},
                                  {"Connection", "close"}});
        exchange->writeBody(body);
        exchange->end();
    };
}

Handler stall(QByteArray firstBytes, qint64 announcedLength, QByteArray contentType)
{
    return [firstBytes = std::move(firstBytes), announcedLength,
            contentType = std::move(contentType)](ExchangePtr exchange) {
        exchange->writeHead(200,
                            {{"Content-Type", contentType}, {"Content-Length", QByteArray::number(announcedLength)}});
        // end() is not called, so the exchange stays the connection's current one: it counts as
        // open and no later request on that connection is read until the client goes away.
        exchange->writeBody(firstBytes);
    };
}

Handler slowly(QByteArray body, QByteArray contentType, qint64 chunkBytes, std::chrono::milliseconds interval)
{
    return [body = std::move(body), contentType = std::move(contentType), chunkBytes, interval](ExchangePtr exchange) {
        exchange->writeHead(200, {{"Content-Type", contentType}, {"Content-Length", QByteArray::number(body.size())}});
        // The timer has no parent and deletes itself on the first tick after the body is sent or
        // the connection is gone. The first piece goes out one interval after the head.
        auto* timer = new QTimer;
        auto sent = std::make_shared<qint64>(0);
        // chunkBytes must be above zero, or sent never advances. For 10 bytes in pieces of 4,
        // three ticks send 4, 4 and 2 bytes (mid() clips the last), sent reaches 12, and the
        // fourth tick ends the response.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, exchange, body, chunkBytes, sent] {
            if (!exchange->isConnected() || *sent >= body.size()) {
                exchange->end();
                timer->deleteLater();
                return;
            }
            exchange->writeBody(body.mid(*sent, chunkBytes));
            *sent += chunkBytes;
        });
        timer->start(interval);
    };
}

Handler afterDelay(std::chrono::milliseconds delay, Handler handler)
{
    // Parent of the timers of requests still waiting: they go with the
    // handler, and so with the server.
    auto timers = std::make_shared<QObject>();
    return [delay, handler = std::move(handler), timers](ExchangePtr exchange) {
        // Without a delay the handler runs inside the dispatch itself, not in a later turn of the
        // event loop.
        if (delay <= std::chrono::milliseconds::zero()) {
            handler(exchange);
            return;
        }
        auto* timer = new QTimer(timers.get());
        timer->setSingleShot(true);
        // Qt's default coarse timer may be off by about five percent, which would blur the delay.
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, handler, exchange] {
            // deleteLater() only takes effect once control is back in the event loop, so the
            // captured handler and exchange outlive the call below.
            timer->deleteLater();
            handler(exchange);
        });
        timer->start(delay);
    };
}

// Works out the range, writes the head, then sends what it may at once. A repeating timer takes
// over only when something is left, because the body is paced or held back.
Handler rangedBytes(QByteArray body, RangedOptions options)
{
    // Parent of the timers of answers still going: they go with the handler,
    // and so with the server.
    auto timers = std::make_shared<QObject>();
    return [body = std::move(body), options = std::move(options), timers](ExchangePtr exchange) {
        const qint64 total = body.size();
        qint64 first = 0;
        qint64 last = total - 1;
        bool partial = false;
        const QByteArray range = exchange->request().header("Range");
        if (options.honourRanges && range.startsWith("bytes=")) {
            // "bytes=5-9" splits into 5 and 9. "bytes=5-" leaves the second part empty, so last
            // stays at the final byte.
            const QList<QByteArray> bounds = range.mid(6).split('-');
            bool ok = false;
            first = bounds.value(0).toLongLong(&ok);
            // A range without a start, such as "bytes=-5", fails the number parse and gets 416
            // too, as does every range on an empty body.
            if (!ok || first < 0 || first >= total) {
                exchange->respond(416, {}, {{"Content-Range", "bytes */" + QByteArray::number(total)}});
                return;
            }
            if (!bounds.value(1).isEmpty()) {
                // An end past the body is clamped: for 100 bytes, "bytes=90-200" becomes 90 to 99.
                last = std::min(bounds.value(1).toLongLong(), total - 1);
            }
            partial = true;
        }
        HeaderList headers;
        if (!options.contentType.isEmpty()) {
            headers.append({"Content-Type", options.contentType});
        }
        // Both bounds are inclusive, hence the added one. An empty body sent whole has last at -1
        // and so a length of 0.
        headers.append({"Content-Length", QByteArray::number(last - first + 1)});
        if (partial) {
            headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) +
                                                 '/' + QByteArray::number(total)});
        }
        headers.append({"Accept-Ranges", QByteArray(options.honourRanges ? "bytes" : "none")});
        headers.append(options.extraHeaders);
        exchange->writeHead(partial ? 206 : 200, headers);

        // A range starting past cutAt is served in full, so a client can resume beyond the cut.
        // One starting exactly there gets the head and then the drop.
        const qint64 cut = options.cutAt >= first ? options.cutAt : -1;
        // Shared because send is copied into the timer's slot: the ticks must go on from where the
        // direct call stopped.
        auto offset = std::make_shared<qint64>(first);
        // Sends what may go now; true when nothing more will.
        const auto send = [exchange, body, options, cut, last, offset] {
            if (!exchange->isConnected()) {
                return true;
            }
            while (*offset <= last) {
                // The limit on count below stops a piece exactly at the cut, so this is reached
                // once all bytes before it are written. With a cut at 50 and pieces of 30, it
                // sends 30, then 20, then drops.
                if (cut >= 0 && *offset >= cut) {
                    exchange->dropConnection();
                    return true;
                }
                qint64 count = last - *offset + 1;
                if (options.chunkBytes > 0) {
                    count = std::min(count, options.chunkBytes);
                }
                if (cut >= 0) {
                    count = std::min(count, cut - *offset);
                }
                if (options.releasedUpTo) {
                    count = std::min(count, options.releasedUpTo->load() - *offset);
                }
                // Zero or negative when releasedUpTo is at or below the offset; the next tick
                // reads it again.
                if (count <= 0) {
                    return false; // held back
                }
                exchange->writeBody(body.mid(*offset, count));
                *offset += count;
                // Paced sending writes one piece per call. Without an interval the loop goes on
                // until the end, the cut or the release limit.
                if (options.chunkBytes > 0 && options.interval.count() > 0) {
                    break;
                }
            }
            // Checked after the loop so that the last paced piece ends the response in the same
            // tick.
            if (*offset > last) {
                exchange->end();
                return true;
            }
            return false;
        };
        if (send()) {
            return;
        }
        auto* timer = new QTimer(timers.get());
        // Without an interval the timer just polls releasedUpTo, every 2 ms.
        const auto interval = options.interval.count() > 0 ? options.interval : std::chrono::milliseconds(2);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, send] {
            if (send()) {
                timer->deleteLater();
            }
        });
        timer->start(interval);
    };
}

} // namespace responses

} // namespace ferrotune::testing
