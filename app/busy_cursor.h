// The busy cursor over the application while a long call runs on the GUI
// thread (a key with millions of PBKDF2 rounds blocks it for seconds).
#pragma once

// Shows Qt::WaitCursor as the application's override cursor from
// construction to destruction, so that every way out of the scope
// (return, exception) restores the cursor that was there before.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};
