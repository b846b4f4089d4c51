// hotsync: the stand-in for the HotSync manager and the handheld (users, handheld tables, sync).
#include <QCoreApplication>

#include <iostream>

#include "tools/hotsync/hotsync_cli.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);  // the local socket needs one
    return qpc::standin::RunHotSyncTool(argc, argv, std::cout, std::cerr);
}
