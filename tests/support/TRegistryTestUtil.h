// A command fixture with a Wine prefix of its own: registry files written by the test, the
// prefix, hive list and registry filters set in the settings, and the look-ups the tests check.
#pragma once

#include "stages/TRegistryStageSupport.h"
#include "tests/support/TCommandTestUtil.h"

#include <QFile>
#include <QTimer>

#include <functional>
#include <future>

struct TRegistryFixture : TCommandFixture {
    QString prefix = dir.path() + "/prefix/";

    void SetUp() override {
        TCommandFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(prefix));
        qs->setValue("Options/wineprefix", prefix);
    }

    // Writes one of the prefix's files: Wine's header, then the keys and values of body.
    void writereg(const QString& file, const QByteArray& body) {
        const QByteArray relative = file == "system.reg" ? "\\\\Machine"
                                    : file == "user.reg" ? "\\\\User\\\\S-1-5-21-0-0-0-1000"
                                                         : "\\\\User\\\\.Default";
        QFile f(prefix + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("WINE REGISTRY Version 2\n;; All keys relative to " + relative + "\n\n#arch=win64\n\n" +
                body);
    }

    void setlist(const QString& key, const QStringList& items) {
        qs->setValue(key + "/count", items.size());
        for (int i = 0; i < items.size(); ++i)
            qs->setValue(key + "/" + QString::number(i), items[i]);
    }
    void sethives(const QStringList& hives) { setlist("Options/Registry", hives); }
    void setfilters(const QStringList& filters) { setlist("Filters/Registry", filters); }

    // Runs body as a stage paused from its start, and stops it once the view shows label: body
    // holds at its first pause gate after that label, so the stop always lands there.
    void runstoppedat(const QString& label, const std::function<void()>& body) {
        TOperationControl& ops = core->ops();
        ops.resetForOperation();
        view.calls.clear();
        std::promise<void> paused;
        std::future<void> ready = paused.get_future();
        QTimer::singleShot(0, [&] {
            ops.pausebtnClick();
            paused.set_value();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (view.calls.contains(label)) {
                ops.stopbtnClick();
                poll.stop();
            }
        });
        poll.start(1);
        ASSERT_TRUE(ops.runandwait([&] {
            ready.wait();
            body();
        }));
    }

    // The recorded keys of a hive, as paths in ordinal order (ordinal 1 first); stops at the first
    // ordinal not recorded for any of the candidate paths.
    QStringList recordedkeys(const QString& hive, const QStringList& candidates) {
        QStringList out;
        for (int ordinal = 1;; ++ordinal) {
            QString hit;
            for (const QString& p : candidates)
                if (core->db().findKey(regkeyhash(ordinal, hive, p)))
                    hit = p;
            if (hit.isEmpty())
                return out;
            out << hit;
        }
    }

    // The recorded values of a hive as "path|name|data", in value ordinal order.
    QStringList recordedvalues(const QString& hive, const QStringList& candidates) {
        QStringList out;
        for (int ordinal = 1;; ++ordinal) {
            QString hit;
            for (const QString& p : candidates) {
                const QString keyhash = regkeyhash(ordinal, hive, p);
                if (const auto v = core->db().findValue(keyhash)) {
                    EXPECT_EQ(v->valuehash, namehash(v->value));
                    EXPECT_EQ(v->datahash, namehash(v->data));
                    hit = p + "|" + v->value + "|" + v->data;
                }
            }
            if (hit.isEmpty())
                return out;
            out << hit;
        }
    }
};
