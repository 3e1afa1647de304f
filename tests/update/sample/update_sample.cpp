// A real Windows program for the update tests' signature checks. It is never started: the tests only
// download, verify, move and (in a record) launch it.
int main()
{
    return 0;
}
