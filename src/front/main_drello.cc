// DRELLO's program entry.
#include "front/console.h"
#include "front/driver.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  const int status = zarn::drello_main(argc, argv);
  zarn::finish_message_file();
  // A successful run closes its console window; after an error the window
  // stays open so that its messages can be read.
  if (status == 0) zarn::host().request_quit(0);
  return status;
}
