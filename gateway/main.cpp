int main()
{
    return 1; // the local platform stand-in arrives with its own change
}
