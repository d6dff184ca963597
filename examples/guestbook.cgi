#!/usr/bin/perl
# A guest book entry form, saved on Windows: every line ends with CR LF.
use strict;
use warnings;

print "Content-Type: text/html; charset=utf-8\r\n\r\n";
print "<html><body><h1>Guest book</h1>\n";
print "<form method=\"post\"><input name=\"name\"><input type=\"submit\"></form>\n";
print "</body></html>\n";
