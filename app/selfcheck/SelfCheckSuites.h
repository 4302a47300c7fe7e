#pragma once

// The focused self-check suites by name, for the tests' entry
// "--self-check-suite NAME": the program sets up a smoke run against the
// given source, waits until the application is ready (and, for a suite on
// the live catalogue, until the catalogue shows songs), runs the one suite
// (with the little preparation the smoke run's earlier stages would have
// done for it) and finishes with "PASS suite <name>" or the suite's failure.
//
// The smoke run itself calls the suites' own functions, not this table.
// Main thread only.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <stop_token>
#include <vector>

namespace ferrotune {

class AppDelegate;

struct SelfCheckSuite {
    QString name;
    std::function<QCoro::Task<void>(QPointer<AppDelegate> application, std::stop_token stop)> run;
    // Works on the live catalogue (not only on views of its own).
    bool needsCatalogue = true;
};

const std::vector<SelfCheckSuite>& selfCheckSuites();
// The suite of that name; null for none.
const SelfCheckSuite* findSelfCheckSuite(const QString& name);

// The scenario of "--self-check-suite": waits for the application (and the
// catalogue), then runs the suite of that name.
QCoro::Task<void> runSelfCheckSuiteAlone(QPointer<AppDelegate> application, QString name, std::stop_token stop);

} // namespace ferrotune
