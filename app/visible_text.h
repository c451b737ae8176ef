// A text as a box shows it: characters that draw nothing or reorder what
// follows them are spelled out, and the shown text maps back to the text.
#pragma once

#include <QString>
#include <vector>

// Format characters (Unicode category Cf: the bidirectional controls such
// as U+202E RIGHT-TO-LEFT OVERRIDE, zero-width spaces and joiners, the
// byte-order mark), control characters but the line feed, and unpaired
// surrogates are shown as "<U+XXXX>". A path "invoice\u202Egpj.p12" would
// otherwise read "invoice21p.jpg"; shown, it reads "invoice<U+202E>gpj.p12".
// Every other character stands as it is.
class VisibleText {
 public:
  explicit VisibleText(const QString& text);

  const QString& text() const { return text_; }
  const QString& shown() const { return shown_; }

  // The part of text() that the shown characters [start, end) stand for.
  // A character shown as "<U+XXXX>" is taken whole when the range covers
  // any part of it. start <= end, both within shown().
  QString original(int start, int end) const;

 private:
  QString text_;
  QString shown_;
  // For each shown character, where the character of text() that it shows
  // begins and ends.
  std::vector<int> begin_;
  std::vector<int> end_;
};
